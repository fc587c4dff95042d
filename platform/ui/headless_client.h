// A client of the control socket, for tests and for the lumivox-ui command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class HeadlessClient {
 public:
  struct Reply {
    bool ok = false;
    std::string status;              // the status line without "ok"/"error" and its blank
    std::vector<std::string> lines;  // the data lines before it
  };

  // Connects to the socket at `path` (one in the runtime directory's ui/ through that directory's
  // checked descriptor); nothing with the reason in `error`. With a `patience`, neither the
  // connection nor a reply waits longer for a program that does not answer: a busy listener refuses
  // the connection and a reply that does not come fails with "no reply".
  static std::optional<HeadlessClient> Connect(
      const std::string& path, std::string* error = nullptr,
      std::optional<std::chrono::milliseconds> patience = std::nullopt);
  HeadlessClient(HeadlessClient&& other) noexcept;
  HeadlessClient& operator=(HeadlessClient&& other) noexcept;
  HeadlessClient(const HeadlessClient&) = delete;
  HeadlessClient& operator=(const HeadlessClient&) = delete;
  ~HeadlessClient();

  Reply Send(const std::string& command);
  // The data lines that start with `prefix` ("box ", "item 32773 ").
  static std::vector<std::string> Lines(const Reply& reply, const std::string& prefix);

 private:
  explicit HeadlessClient(int fd) : fd_(fd) {}
  bool ReadLine(std::string* line);
  int fd_ = -1;
  bool timed_out_ = false;  // the last read waited out the patience
  std::string pending_;
};

}  // namespace platform::ui
