// A real LvoxRcvr.exe for the tests: an installation directory of its own in the scratch
// directory, its settings file, the process, and a way to wait until its command interface
// listens.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "receiver/library/lvox_rcvr.h"
#include "tests/support/child_process.h"

namespace lvtest {

class ReceiverProcess {
 public:
  // `install_dir` empty: <scratch>/install.
  explicit ReceiverProcess(std::string install_dir = std::string());
  ~ReceiverProcess();  // kills the receiver when it still runs

  const std::string& InstallDir() const { return install_dir_; }
  void WriteSettings(const std::string& text);
  void WriteFile(const std::string& relative_path, const std::string& bytes);
  std::string ReadFile(const std::string& relative_path) const;
  bool FileExists(const std::string& relative_path) const;

  // The receiver's standard output and error go to `path` from the next Start on.
  void KeepOutputIn(std::string path) { output_file_ = std::move(path); }
  bool Start();
  // True once the command interface answers; false when the process ended first.
  bool WaitUntilListening();
  // Waits for the end of the process and returns its exit code.
  win::DWORD WaitForExit();
  bool Running() const;
  void Kill();
  void Terminate();  // SIGTERM
  win::DWORD ProcessId() const { return process_ ? static_cast<win::DWORD>(process_->pid()) : 0; }

 private:
  std::string install_dir_;
  std::string output_file_;
  // Mutable: a look at whether the receiver still runs collects it once it has ended.
  mutable std::optional<ChildProcess> process_;
};

// Sets a number item below "\PLRE" of the product key.
void SetReceiverNumberItem(const char* name, win::DWORD value);

// What the callback of a registration received, in order.
struct Notification {
  std::uint32_t code;
  std::vector<std::uint8_t> data;
  std::uint32_t Flags() const;
  LVOX_SCAN_PROGRESS Progress() const;
};

// Collects the notifications of one registration made through the client library.
class NotificationLog {
 public:
  // Registers and installs the callback; Valid() tells whether both worked.
  NotificationLog();
  ~NotificationLog();  // unregisters
  bool Valid() const { return handle_ != nullptr; }
  LVOX_HANDLE Handle() const { return handle_; }
  void Unregister();
  // Waits until a notification with `code` arrived (or the hang guard ran out) and returns every
  // notification up to and including it; empty when none came.
  std::vector<Notification> WaitFor(std::uint32_t code);
  std::size_t Count();

 private:
  // The callback gets no context, so each live log has a slot with a callback of its own.
  template <int kSlot>
  static std::uint32_t OnNotification(std::uint32_t code, void* data);
  void Add(std::uint32_t code, const void* data);

  int slot_ = -1;
  LVOX_HANDLE handle_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Notification> pending_;
  std::size_t count_ = 0;
};

// The codes of the notifications, in order.
std::vector<std::uint32_t> Codes(const std::vector<Notification>& notifications);

// Data sizes of the codes that carry data.
std::size_t NotificationDataSize(std::uint32_t code);

}  // namespace lvtest
