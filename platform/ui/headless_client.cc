/*
 * Talks to a program's control socket in a line protocol: one command line goes out, and data
 * lines come back until a status line starting with "ok" or "error" ends the reply. Connect makes
 * the socket and hands its descriptor to the object, which owns it from then on. Send writes a
 * command and pulls lines through ReadLine, whose buffer carries bytes left over from one read to
 * the next. Replies carry no identifier, so commands on one connection must run one after another.
 */
#include "platform/ui/headless_client.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/socket_io.h"
#include "platform/ui/ui_core.h"

namespace platform::ui {

std::optional<HeadlessClient> HeadlessClient::Connect(
    const std::string& path, std::string* error,
    std::optional<std::chrono::milliseconds> patience) {
  sockaddr_un address;
  if (!ControlSocketAddress(path, &address)) {
    if (error != nullptr) *error = "socket path too long";
    return std::nullopt;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error != nullptr) *error = strerror(errno);
    return std::nullopt;
  }
  if (patience) {
    // A Unix socket's connect waits for room in the listener's backlog as long as a send may wait.
    const long ms = static_cast<long>(patience->count());
    // Splits milliseconds into whole seconds and microseconds: a patience of 2500 becomes {2,
    // 500000}. The limits must be set before connect, which the send limit also bounds.
    const timeval limit{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      if (error != nullptr)
        *error = std::string("no time limit for the socket: ") + strerror(errno);
      close(fd);
      return std::nullopt;
    }
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (error != nullptr) *error = path + ": " + strerror(errno);
    close(fd);
    return std::nullopt;
  }
  return HeadlessClient(fd);
}

HeadlessClient::HeadlessClient(HeadlessClient&& other) noexcept
    : fd_(other.fd_), timed_out_(other.timed_out_), pending_(std::move(other.pending_)) {
  // -1 marks the descriptor as given away, so the destructor of the moved-from object does not
  // close it under the new owner.
  other.fd_ = -1;
}

HeadlessClient& HeadlessClient::operator=(HeadlessClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    timed_out_ = other.timed_out_;
    pending_ = std::move(other.pending_);
    other.fd_ = -1;
  }
  return *this;
}

HeadlessClient::~HeadlessClient() {
  if (fd_ >= 0) close(fd_);
}

bool HeadlessClient::ReadLine(std::string* line) {
  for (;;) {
    std::size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      *line = pending_.substr(0, newline);
      // Bytes after the newline stay for the next call, since one read may bring several lines or
      // end in the middle of one.
      pending_.erase(0, newline + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Recorded after each read so that Send can tell an expired receive limit from a closed
    // connection, where read returns 0.
    timed_out_ = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

HeadlessClient::Reply HeadlessClient::Send(const std::string& command) {
  Reply reply;
  const std::string out = command + "\n";
  if (!SendAll(fd_, out.data(), out.size())) {
    reply.status = "connection lost";
    return reply;
  }
  std::string line;
  while (ReadLine(&line)) {
    if (line == "ok" || line.rfind("ok ", 0) == 0) {
      reply.ok = true;
      // Cuts the word and its blank: "ok 12" leaves "12", and a bare "ok" leaves an empty status.
      reply.status = line.size() > 3 ? line.substr(3) : "";
      return reply;
    }
    if (line == "error" || line.rfind("error ", 0) == 0) {
      reply.status = line.size() > 6 ? line.substr(6) : "";
      return reply;
    }
    reply.lines.push_back(line);
  }
  reply.status = timed_out_ ? "no reply" : "connection lost";
  return reply;
}

std::vector<std::string> HeadlessClient::Lines(const Reply& reply, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : reply.lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

}  // namespace platform::ui
