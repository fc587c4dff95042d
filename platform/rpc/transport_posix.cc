/*
 * Carries RPC byte streams over Unix stream sockets and TCP. An address starts as names:
 * ResolveAddress turns them into a TransportAddress, which Listen binds on the server side and
 * Connect dials on the client side. A server loops over WaitForConnection, which picks a ready
 * Listener or reports a wake-up, and Accept, which yields a Connection. ReadFragment then pulls
 * one PDU at a time through Connection::Receive, whose read-ahead buffer can hold bytes of the
 * next PDU, so code that read the descriptor directly would lose data. Unix sockets are addressed
 * through an open directory descriptor instead of their path text.
 */
#include "platform/rpc/transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/rpc/pdu.h"
#include "platform/runtime_dir.h"
#include "platform/socket_io.h"

namespace platform::rpc {
namespace {

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char matters: std::tolower is undefined for the negative values that a
    // plain char above 0x7F can have.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An endpoint may hold any character; as a file name '/' and '%' are escaped, and so are the
// names "." and "..".
std::string EndpointFileName(const std::string& endpoint) {
  std::string name;
  for (char c : endpoint) {
    // Escaping '%' itself keeps the mapping unambiguous: "a/b" becomes "a%2Fb", while an endpoint
    // literally called "a%2Fb" becomes "a%252Fb".
    if (c == '/' || c == '%' || c == '\\' || c == '\0') {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      name += escaped;
    } else {
      name += c;
    }
  }
  // Only the first dot is replaced, so "." becomes "%2E" and ".." becomes "%2E."; neither then
  // refers to a directory.
  if (name == "." || name == "..") name = "%2E" + name.substr(1);
  // A socket address holds 107 characters: long names become a digest of themselves, which client
  // and server compute alike.
  if (name.size() > 64) {
    // The hash runs over the raw endpoint, not the escaped name, although the length test looks at
    // the escaped one: 22 slashes make 66 characters and so get a digest. The result has 17
    // characters, "~" and 16 hex digits. Client and server must agree on it, so changing the
    // limit, the constants or the format separates programs built before and after the change.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (char c : endpoint) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
    char digest[24];
    snprintf(digest, sizeof digest, "~%016llx", static_cast<unsigned long long>(hash));
    name = digest;
  }
  return name;
}

const sockaddr* AsSockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

bool IsLocalAddress(const std::string& address) {
  if (address.empty() || address == "." || EqualsIgnoringCase(address, "localhost") ||
      address == "127.0.0.1" || address == "::1") {
    return true;
  }
  // The buffer is zeroed and its last byte is withheld from gethostname, so a truncated host name
  // is still terminated.
  char host[256] = {};
  return gethostname(host, sizeof host - 1) == 0 && EqualsIgnoringCase(address, host);
}

}  // namespace

win::RPC_STATUS ProtseqFromName(const std::string& name, Protseq* protseq) {
  if (name == "ncalrpc") {
    *protseq = Protseq::kLocal;
  } else if (name == "ncacn_np") {
    *protseq = Protseq::kNamedPipe;
  } else if (name == "ncacn_ip_tcp") {
    *protseq = Protseq::kTcp;
  } else if (name.rfind("ncacn_", 0) == 0 || name.rfind("ncadg_", 0) == 0) {
    // A known family prefix decides between the two errors: "ncacn_http" is reported as not
    // supported, "tcp" or "NCALRPC" as invalid, since the comparison respects case. `*protseq` is
    // left untouched in both cases.
    return win::RPC_S_PROTSEQ_NOT_SUPPORTED;
  } else {
    return win::RPC_S_INVALID_RPC_PROTSEQ;
  }
  return win::RPC_S_OK;
}

// Turns the names a caller gives into something Listen and Connect can use. The endpoint is a
// decimal port for TCP, a free-form name for local RPC and "\pipe\name" for named pipes. Only the
// fields of the chosen kind are filled in, and on failure `address` may hold nothing but the new
// protseq.
win::RPC_STATUS ResolveAddress(Protseq protseq, const std::string& network_address,
                               const std::string& endpoint, bool for_server,
                               TransportAddress* address) {
  address->protseq = protseq;
  if (endpoint.empty()) return win::RPC_S_NO_ENDPOINT_FOUND;
  if (protseq == Protseq::kTcp) {
    char* end = nullptr;
    long port = strtol(endpoint.c_str(), &end, 10);
    // `end` must reach the terminator, so "80x" is refused. A number too large for long comes back
    // as LONG_MAX or LONG_MIN and fails the range test, which also makes the cast to 16 bits
    // lossless.
    if (*end != '\0' || port <= 0 || port > 65535) return win::RPC_S_INVALID_ENDPOINT_FORMAT;
    address->port = static_cast<std::uint16_t>(port);
    // Servers never listen beyond this machine.
    address->host = for_server || IsLocalAddress(network_address) ? "127.0.0.1" : network_address;
    return win::RPC_S_OK;
  }
  if (!IsLocalAddress(network_address)) return win::RPC_S_INVALID_NET_ADDR;
  std::string name = endpoint;
  std::string folder = "rpc/ncalrpc";
  if (protseq == Protseq::kNamedPipe) {
    const std::string prefix = "\\pipe\\";
    // The `<=` also refuses a bare "\pipe\", which would leave an empty socket name. "\PIPE\Spool"
    // passes and becomes "spool" in "rpc/np", a folder apart from the local endpoints, so equal
    // names of the two kinds do not collide.
    if (name.size() <= prefix.size() ||
        !EqualsIgnoringCase(name.substr(0, prefix.size()), prefix)) {
      return win::RPC_S_INVALID_ENDPOINT_FORMAT;
    }
    // Pipe names ignore case, as on Windows.
    name = name.substr(prefix.size());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    folder = "rpc/np";
  }
  std::string directory;
  if (!RuntimeSubdirectory(folder, &directory)) {
    // The same failure is reported in the caller's terms: a server cannot create its endpoint, a
    // client cannot reach one.
    return for_server ? win::RPC_S_CANT_CREATE_ENDPOINT : win::RPC_S_SERVER_UNAVAILABLE;
  }
  address->directory = folder;
  address->socket_name = EndpointFileName(name);
  address->socket_path = directory + "/" + address->socket_name;
  return win::RPC_S_OK;
}

Connection::~Connection() {
  close(fd_);
}

bool Connection::Send(std::span<const std::uint8_t> bytes) {
  return SendAll(fd_, bytes.data(), bytes.size());
}

// Loops between two steps: hand out what is buffered, then refill once the buffer is empty.
// Buffered bytes are served before the deadline is looked at, so data already here is delivered
// even after it has passed. On false, part of `out` may have been written and those bytes are gone
// from the stream, so the call cannot simply be repeated.
bool Connection::Receive(std::uint8_t* out, std::size_t count, Deadline deadline) {
  timed_out_ = false;
  std::size_t got = 0;
  while (got < count) {
    if (buffered_begin_ < buffered_end_) {
      std::size_t n = std::min(count - got, buffered_end_ - buffered_begin_);
      memcpy(out + got, buffer_.data() + buffered_begin_, n);
      buffered_begin_ += n;
      got += n;
      continue;
    }
    if (deadline != kNoDeadline) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        timed_out_ = true;
        return false;
      }
      // With a limit of 8000 ms, 7000 ms or more left goes straight to recv, which returns after
      // 8000 ms at the latest, at most 1000 ms over. With less left, or no limit set, poll waits
      // for the exact remainder first.
      if (read_limit_.count() == 0 || left < read_limit_ - read_limit_ / 8) {
        pollfd readable{fd_, POLLIN, 0};
        // Rounding up keeps a remainder such as 0.4 ms from becoming a zero timeout, which would
        // spin until the deadline. The cap keeps a distant deadline within poll's int; the loop
        // simply waits again.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(wait, 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline check above ends it
      }
    }
    // Large remainders go straight to the caller; small ones through the buffer.
    bool direct = count - got >= buffer_.size();
    // The buffer is empty here, so reading past it into `out` keeps the bytes in order. If 10000
    // bytes are wanted and recv yields 6000, the remaining 4000 are below the 8192 of the buffer
    // and go through it.
    std::uint8_t* target = direct ? out + got : buffer_.data();
    ssize_t n = recv(fd_, target, direct ? count - got : buffer_.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The read limit ran out: the end without a deadline, else the deadline check decides.
      if (deadline != kNoDeadline) continue;
      timed_out_ = true;
      return false;
    }
    // Zero is the end of the stream. `timed_out_` stays false, which is how ReadFragment tells a
    // closed connection from a slow one.
    if (n <= 0) return false;
    if (direct) {
      got += static_cast<std::size_t>(n);
    } else {
      buffered_begin_ = 0;
      buffered_end_ = static_cast<std::size_t>(n);
    }
  }
  return true;
}

void Connection::SetReadLimit(std::chrono::milliseconds limit) {
  read_limit_ = limit;
  timeval bound{};
  bound.tv_sec = static_cast<time_t>(limit.count() / 1000);
  // The limit is split into seconds and microseconds: 1500 ms gives 1 and 500000. A zero limit
  // gives a zero timeval, which the socket takes as no timeout.
  bound.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
}

bool Connection::PeerHasGone() {
  // Leftover read-ahead counts as unrequested data, and the socket alone would not show it.
  if (buffered_begin_ < buffered_end_) return true;
  std::uint8_t byte;
  ssize_t n;
  do {
    // Peeks without waiting, so nothing is consumed. End of stream (0), a pending byte (1) and a
    // real error all mean the connection is unusable; only "would block" means it is open and
    // quiet.
    n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool Connection::PeerProcess(win::DWORD* process_id) const {
  ucred peer{};
  socklen_t size = sizeof peer;
  sockaddr_storage address{};
  socklen_t address_size = sizeof address;
  // The family is checked first because peer credentials are meaningful only for Unix sockets.
  // `*process_id` is written only on success.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &address_size) != 0 ||
      address.ss_family != AF_UNIX || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.pid <= 0) {
    return false;
  }
  *process_id = static_cast<win::DWORD>(peer.pid);
  return true;
}

void Connection::ShutdownReceive() {
  // The descriptor stays open until the destructor: closing it here would let its number be reused
  // while another thread is still blocked reading from it.
  shutdown(fd_, SHUT_RD);
}

// Reads the header to learn the length, then the rest behind it; resize keeps the header bytes, so
// `fragment` ends up holding the whole PDU. Both reads share one deadline, so a peer cannot gain
// time by splitting its data. The contents are complete only for kPdu.
ReadResult ReadFragment(Connection& connection, std::size_t max_fragment,
                        std::vector<std::uint8_t>* fragment, Deadline deadline) {
  auto failed = [&] { return connection.TimedOut() ? ReadResult::kTimedOut : ReadResult::kClosed; };
  fragment->resize(kCommonHeaderSize);
  if (!connection.Receive(fragment->data(), kCommonHeaderSize, deadline)) return failed();
  CommonHeader header;
  // The length is checked before the resize below, so the peer's header cannot demand more memory
  // than `max_fragment`.
  if (!DecodeCommonHeader(*fragment, &header) || header.fragment_length > max_fragment) {
    return ReadResult::kMalformed;
  }
  fragment->resize(header.fragment_length);
  if (!connection.Receive(fragment->data() + kCommonHeaderSize,
                          header.fragment_length - kCommonHeaderSize, deadline)) {
    return failed();
  }
  return ReadResult::kPdu;
}

win::RPC_STATUS Connect(const TransportAddress& address, std::unique_ptr<Connection>* connection) {
  if (address.protseq != Protseq::kTcp) {
    sockaddr_un unix_address;
    if (!SocketAddressInDirectory(RuntimeSubdirectoryFd(address.directory), address.socket_name,
                                  &unix_address)) {
      return win::RPC_S_SERVER_UNAVAILABLE;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Running out of sockets has its own status here, whereas the TCP loop below moves on to the
    // next address and ends as unavailable.
    if (fd < 0) return win::RPC_S_OUT_OF_RESOURCES;
    int result;
    do {
      result = connect(fd, AsSockaddr(unix_address), sizeof unix_address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(fd);
      return win::RPC_S_SERVER_UNAVAILABLE;
    }
    *connection = std::make_unique<Connection>(fd);
    return win::RPC_S_OK;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) !=
      0) {
    return win::RPC_S_SERVER_UNAVAILABLE;
  }
  win::RPC_STATUS status = win::RPC_S_SERVER_UNAVAILABLE;
  // A host may resolve to several addresses, IPv6 as well as IPv4; they are tried in the
  // resolver's order and the first that connects wins.
  for (addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    int fd =
        socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0) {
      int one = 1;
      // Turns off Nagle's algorithm, which could hold back a small request until earlier data is
      // acknowledged.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      *connection = std::make_unique<Connection>(fd);
      status = win::RPC_S_OK;
      break;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return status;
}

Listener::~Listener() {
  close(fd_);
  // A TCP listener has -1 here and leaves no file behind. The name is removed relative to the kept
  // descriptor, so this must come before that descriptor is closed.
  if (directory_fd_ >= 0) {
    unlinkat(directory_fd_, socket_name_.c_str(), 0);
    close(directory_fd_);
  }
}

std::unique_ptr<Connection> Listener::Accept() {
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return nullptr;
  if (check_peer_user_) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // A peer whose credentials cannot be read is refused just like one with another user id.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
      close(fd);
      return nullptr;
    }
  } else {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return std::make_unique<Connection>(fd);
}

win::RPC_STATUS Listen(const TransportAddress& address, std::unique_ptr<Listener>* listener) {
  if (address.protseq != Protseq::kTcp) {
    const int directory = RuntimeSubdirectoryFd(address.directory);
    sockaddr_un unix_address;
    if (!SocketAddressInDirectory(directory, address.socket_name, &unix_address)) {
      return win::RPC_S_CANT_CREATE_ENDPOINT;
    }
    const char* name = address.socket_name.c_str();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return win::RPC_S_OUT_OF_RESOURCES;
    if (bind(fd, AsSockaddr(unix_address), sizeof unix_address) != 0) {
      // A socket file nobody answers on is left over from a server that died: take it over.
      bool in_use = errno != EADDRINUSE;
      if (!in_use) {
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A refused connection shows that the file has no listener behind it. An answer, or an
        // error of another kind, leaves the file in place.
        in_use = connect(probe, AsSockaddr(unix_address), sizeof unix_address) == 0 ||
                 errno != ECONNREFUSED;
        close(probe);
      }
      if (in_use || unlinkat(directory, name, 0) != 0 ||
          bind(fd, AsSockaddr(unix_address), sizeof unix_address) != 0) {
        // Saved before close, which may change errno. If another server takes the name between the
        // unlink and the second bind, that bind fails with EADDRINUSE and the endpoint is reported
        // as a duplicate.
        int error = errno;
        close(fd);
        return error == EADDRINUSE || in_use ? win::RPC_S_DUPLICATE_ENDPOINT
                                             : win::RPC_S_CANT_CREATE_ENDPOINT;
      }
    }
    // The listener keeps a descriptor of its own, so that it removes its socket from the directory
    // it was made in however long it lives.
    const int kept_directory = fcntl(directory, F_DUPFD_CLOEXEC, 0);
    // The mode is narrowed before listen, so no connection can be made while the socket file still
    // has the wider permissions the umask left. On failure the file is removed again, as no
    // Listener exists yet to do it.
    if (fchmodat(directory, name, 0600, 0) != 0 || kept_directory < 0 ||
        listen(fd, SOMAXCONN) != 0) {
      close(fd);
      unlinkat(directory, name, 0);
      if (kept_directory >= 0) close(kept_directory);
      return win::RPC_S_CANT_CREATE_ENDPOINT;
    }
    *listener = std::make_unique<Listener>(fd, kept_directory, address.socket_name, true);
    return win::RPC_S_OK;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return win::RPC_S_OUT_OF_RESOURCES;
  int one = 1;
  // Lets a restarted server bind while old connections on the port linger in TIME_WAIT. A port
  // with an active listener still gives EADDRINUSE on Linux.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(address.port);
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    close(fd);
    return error == EADDRINUSE ? win::RPC_S_DUPLICATE_ENDPOINT : win::RPC_S_CANT_CREATE_ENDPOINT;
  }
  *listener = std::make_unique<Listener>(fd, -1, std::string(), false);
  return win::RPC_S_OK;
}

int WaitForConnection(const std::vector<Listener*>& listeners, int wake_fd) {
  std::vector<pollfd> fds;
  for (Listener* listener : listeners) fds.push_back({listener->Descriptor(), POLLIN, 0});
  // The wake descriptor goes last, so that the index of each other entry equals the listener's
  // index in `listeners`.
  fds.push_back({wake_fd, POLLIN, 0});
  for (;;) {
    int ready = poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -2;
    // Checked before the listeners, so a wake-up wins over waiting connections. The byte stays in
    // the pipe until Drain, and until then each further call returns -1 at once.
    if (fds.back().revents != 0) return -1;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents != 0) return static_cast<int>(i);
    }
  }
}

WakePipe::WakePipe() {
  // Non-blocking mode is essential to both ends: Drain reads until the pipe is empty and would
  // otherwise hang there, and Wake would block on a full pipe.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
  }
}

WakePipe::~WakePipe() {
  if (fds_[0] >= 0) close(fds_[0]);
  if (fds_[1] >= 0) close(fds_[1]);
}

void WakePipe::Wake() {
  const char byte = 1;
  // The result can be ignored when the pipe is full, because unread bytes already keep the read
  // end readable. Several wakes before a Drain merge into one.
  ssize_t ignored = write(fds_[1], &byte, 1);
  (void)ignored;
}

void WakePipe::Drain() {
  char bytes[64];
  while (read(fds_[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace platform::rpc
