// What the receiver command tests share: the configuration items they set, a scratch installation
// directory with the real LvoxRcvr.exe in it, and a collector of the notifications the client
// library delivers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win_types.h"
#include "receiver/library/receiver_library.h"

namespace lvtest {

// Speeds up the platform clock of this test process and of every receiver it starts; must run
// before anything reads the clock (a namespace-scope initialiser of the test file does).
bool ScaleTestTime();

void SetFullPath(const std::string& directory);
void DeleteFullPath();
void SetNumberItem(const char* subkey, const char* name, win::DWORD value);
void SetTextItem(const char* subkey, const char* name, const std::string& text);
// Removes the value `name` of the product's key `subkey`; nothing when either is missing.
void DeleteItem(const char* subkey, const char* name);
std::optional<win::DWORD> MinDiskSpaceItem();

// For its life every write of this process that would make a file grow fails, as on a full disk:
// the process's file-size limit is 0, and SIGXFSZ is ignored so that the write fails rather than
// the process. The registry's writes all go through a journal that grows, so none of them can be
// stored meanwhile, while everything already there can still be read.
class FileSystemFull {
 public:
  FileSystemFull();
  ~FileSystemFull();
  FileSystemFull(const FileSystemFull&) = delete;
  FileSystemFull& operator=(const FileSystemFull&) = delete;
  bool InForce() const { return in_force_; }

 private:
  bool in_force_ = false;
  unsigned long long previous_soft_ = 0;
  void (*previous_handler_)(int) = nullptr;
};

// The total and free size in MiB of the file system that holds `path`.
struct VolumeMiB {
  win::DWORD total;
  win::DWORD free;
};
VolumeMiB VolumeSizes(const std::string& path);

// <scratch>/install with LvoxRcvr.exe linked into it, made FullPath. The destructor ends a
// receiver the test left running.
class ReceiverInstall {
 public:
  ReceiverInstall();
  ~ReceiverInstall();
  const std::string& Dir() const { return dir_; }
  void WriteSettings(const std::string& text) const;
  // Remembers a receiver to end at the end of the test.
  void Adopt(win::DWORD process_id);
  // Waits for the adopted receiver's end (a guard against a hang: 30 s) and gives its exit code;
  // nullopt when it did not end.
  std::optional<win::DWORD> WaitForExit();
  void Kill();

 private:
  std::string dir_;
  win::HANDLE process_ = nullptr;
};

// The receivers started from `install_dir` (as LaunchReceiver starts them) that run now.
std::vector<win::DWORD> ReceiverProcesses(const std::string& install_dir);
// The processes that run `program`, by the first word of their command line.
std::vector<win::DWORD> ProcessesRunning(const std::string& program);

struct Notification {
  std::uint32_t code;
  std::uint32_t flags;          // NOTIFY_SCAN_FINISHED
  LVOX_SCAN_PROGRESS progress;  // NOTIFY_SCAN_PROGRESS
};

// One registration of this process with the callback installed; collects what it delivers.
class NotificationCollector {
 public:
  NotificationCollector();
  ~NotificationCollector();
  LVOX_HANDLE Handle() const { return handle_; }
  bool Registered() const { return handle_ != nullptr; }
  // Every notification up to and including the first one with `code` not yet taken; empty when
  // none came within the hang guard (30 s).
  std::vector<Notification> WaitFor(std::uint32_t code);

 private:
  static std::uint32_t OnNotification(std::uint32_t code, void* data);
  LVOX_HANDLE handle_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Notification> pending_;
};

}  // namespace lvtest
