/*
 * Prepares the state that receiver tests run against: registry values under one product key, a
 * scratch installation, a file-size limit and a client registration. ReceiverInstall keeps one
 * process handle, which Adopt fills and WaitForExit, Kill and the destructor use. Notifications
 * reach a NotificationCollector through the pointer g_collector; the callback queues them under a
 * mutex and WaitFor drains the queue.
 */
#include "tests/receiver/receiver_test_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/disk/disk.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr const char* kProductKey = "SOFTWARE\\Brenmoor\\Lumivox Receiver";

// The callback has no context argument, so it finds its object here; two collectors alive at once
// would share this one slot.
std::atomic<NotificationCollector*> g_collector{nullptr};

// Creates the key when it is missing. ASSERT_EQ needs a void function and returns from this one
// alone: the test is marked failed, yet the caller runs on.
void SetValue(const char* subkey, const char* name, win::DWORD type, const void* data,
              win::DWORD size) {
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  const std::string path = std::string(kProductKey) + subkey;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &key, &disposition),
            win::ERROR_SUCCESS);
  win::RegSetValueExA(key, name, 0, type, static_cast<const win::BYTE*>(data), size);
  win::RegCloseKey(key);
}

}  // namespace

bool ScaleTestTime() {
  // At the usual pace 4 s of listening checks take 200 ms, a 100 ms channel 5 ms.
  setenv("LUMIVOX_TIME_SCALE", lvtest::TestTimeScale(), 1);
  return true;
}

void SetFullPath(const std::string& directory) {
  SetTextItem("\\PLM", "FullPath", directory);
}

void DeleteFullPath() {
  DeleteItem("\\PLM", "FullPath");
}

void SetNumberItem(const char* subkey, const char* name, win::DWORD value) {
  SetValue(subkey, name, win::REG_DWORD, &value, sizeof value);
}

void SetTextItem(const char* subkey, const char* name, const std::string& text) {
  SetValue(subkey, name, win::REG_SZ, text.c_str(), static_cast<win::DWORD>(text.size() + 1));
}

void DeleteItem(const char* subkey, const char* name) {
  win::HKEY key = nullptr;
  const std::string path = std::string(kProductKey) + subkey;
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_ALL_ACCESS, &key) !=
      win::ERROR_SUCCESS) {
    return;
  }
  win::RegDeleteValueA(key, name);
  win::RegCloseKey(key);
}

FileSystemFull::FileSystemFull() {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  previous_soft_ = limit.rlim_cur;
  // Ignored before the limit drops: a write by another thread in between would otherwise end the
  // process.
  previous_handler_ = signal(SIGXFSZ, SIG_IGN);
  // The hard limit stays as it was, which lets an unprivileged process raise the soft one again
  // later.
  limit.rlim_cur = 0;
  in_force_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSystemFull::~FileSystemFull() {
  if (!in_force_) return;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_soft_);
  // The limit goes back before the signal handler, so that no write meets the zero limit with the
  // old handler in place.
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous_handler_);
}

std::optional<win::DWORD> MinDiskSpaceItem() {
  win::HKEY key = nullptr;
  const std::string path = std::string(kProductKey) + "\\PLRE";
  if (win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, win::KEY_READ, &key) !=
      win::ERROR_SUCCESS) {
    return std::nullopt;
  }
  win::DWORD value = 0, type = 0, size = sizeof value;
  const bool found =
      win::RegQueryValueExA(key, "PLMinDiskSpace", nullptr, &type,
                            reinterpret_cast<win::BYTE*>(&value), &size) == win::ERROR_SUCCESS;
  win::RegCloseKey(key);
  if (!found) return std::nullopt;
  return value;
}

VolumeMiB VolumeSizes(const std::string& path) {
  std::optional<std::string> root = platform::VolumeRootOf(path);
  win::DWORD spc = 0, bps = 0, free_clusters = 0, total_clusters = 0;
  if (!root ||
      !win::GetDiskFreeSpaceA(root->c_str(), &spc, &bps, &free_clusters, &total_clusters)) {
    ADD_FAILURE() << "no disk figures for " << path;
    return {0, 0};
  }
  // Widened before multiplying, since volume sizes pass 32 bits: 8 sectors of 512 bytes make a
  // 4096-byte cluster, and 2621440 of them are 10737418240 bytes, or 10240 MiB. Dividing comes
  // last because 4096 / 1048576 alone would be 0.
  const std::uint64_t cluster = std::uint64_t{spc} * bps;
  return {static_cast<win::DWORD>(cluster * total_clusters / 1048576),
          static_cast<win::DWORD>(cluster * free_clusters / 1048576)};
}

ReceiverInstall::ReceiverInstall() : dir_(ScratchDir() + "/install") {
  // Each test starts from an empty installation, also when the whole binary runs in one process.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);
  std::filesystem::create_symlink(ProgramDir() + "/LvoxRcvr.exe", dir_ + "/LvoxRcvr.exe");
  SetFullPath(dir_);
}

ReceiverInstall::~ReceiverInstall() {
  Kill();
  if (process_ != nullptr) win::CloseHandle(process_);
  // A launch that failed gives no process id, yet may leave its receiver running (one that never
  // becomes ready): find it by its program path, so that no receiver outlives its test.
  for (win::DWORD pid : ReceiverProcesses(dir_)) {
    win::HANDLE stray = win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, pid);
    if (stray == nullptr) continue;
    win::TerminateProcess(stray, 137);
    win::WaitForSingleObject(stray, win::INFINITE);
    win::CloseHandle(stray);
    WaitUntilNoProcessHolds(kReceiverInstanceMutex);
  }
}

std::vector<win::DWORD> ReceiverProcesses(const std::string& install_dir) {
  // Joined with a backslash because the comparison with the command line is exact; the same path
  // spelt with a slash would not match.
  return ProcessesRunning(install_dir + "\\LvoxRcvr.exe");
}

std::vector<win::DWORD> ProcessesRunning(const std::string& program) {
  std::vector<win::DWORD> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string first;
    // Arguments are separated by NUL bytes, so reading up to the first one yields the program path
    // alone.
    std::getline(cmdline, first, '\0');
    // One that ended but is not yet reaped has no command line left.
    if (first == program) pids.push_back(static_cast<win::DWORD>(std::stoul(name)));
  }
  return pids;
}

void ReceiverInstall::WriteSettings(const std::string& text) const {
  std::ofstream(dir_ + "/LvoxRcvr.ini", std::ios::binary) << text;
}

// Takes over from an earlier receiver without ending it; one started from dir_ is still found by
// the destructor's search. When the process cannot be opened, process_ is null and WaitForExit
// returns nullopt at once.
void ReceiverInstall::Adopt(win::DWORD process_id) {
  if (process_ != nullptr) win::CloseHandle(process_);
  process_ = win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, process_id);
}

std::optional<win::DWORD> ReceiverInstall::WaitForExit() {
  if (process_ == nullptr) return std::nullopt;
  // The guard is real time; the platform clock runs faster.
  const double guard_ms = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard).count());
  // At a scale of 0.05, 30000 real ms become 600000 platform ms.
  const auto platform_ms = static_cast<win::DWORD>(guard_ms / platform::ClockTimeScale());
  if (win::WaitForSingleObject(process_, platform_ms) != win::WAIT_OBJECT_0) {
    return std::nullopt;
  }
  win::DWORD code = 0;
  win::GetExitCodeProcess(process_, &code);
  return code;
}

// Leaves process_ open, so WaitForExit can still give the exit code afterwards. A receiver that
// has already ended is left alone, as the zero-time wait then does not time out.
void ReceiverInstall::Kill() {
  if (process_ == nullptr) return;
  if (win::WaitForSingleObject(process_, 0) == win::WAIT_TIMEOUT) {
    win::TerminateProcess(process_, 137);
    win::WaitForSingleObject(process_, win::INFINITE);
    WaitUntilNoProcessHolds(kReceiverInstanceMutex);
  }
}

NotificationCollector::NotificationCollector() {
  const ReceiverLibrary& library = TheReceiverLibrary();
  std::uint32_t status = 0;
  handle_ = library.DRRegister(kControllerClientId, &status);
  if (handle_ == nullptr) return;
  // Set before the callback is installed, or the first notification could find no collector and be
  // dropped.
  g_collector.store(this);
  if (library.DRGlobalNotification(handle_, kGlobalNotificationFlags, &OnNotification) == 0) {
    library.DRUnregister(handle_, &status);
    handle_ = nullptr;
  }
}

NotificationCollector::~NotificationCollector() {
  if (handle_ != nullptr) {
    std::uint32_t status = 0;
    TheReceiverLibrary().DRUnregister(handle_, &status);
  }
  g_collector.store(nullptr);
}

std::uint32_t NotificationCollector::OnNotification(std::uint32_t code, void* data) {
  NotificationCollector* self = g_collector.load();
  if (self == nullptr) return 1;
  Notification n{code, 0, {}};
  // The type behind `data` depends on the code. The bytes are copied during the call, so the queue
  // holds no pointer into the library.
  if (code == NOTIFY_SCAN_FINISHED && data != nullptr) std::memcpy(&n.flags, data, sizeof n.flags);
  if (code == NOTIFY_SCAN_PROGRESS && data != nullptr) {
    std::memcpy(&n.progress, data, sizeof n.progress);
  }
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->pending_.push_back(n);
  }
  self->arrived_.notify_all();
  return 1;
}

std::vector<Notification> NotificationCollector::WaitFor(std::uint32_t code) {
  std::unique_lock<std::mutex> hold(mutex_);
  std::vector<Notification> taken;
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    // Entries behind the match stay queued: with progress, finished, progress pending, a wait for
    // finished takes two and leaves the third to the next call.
    while (!pending_.empty()) {
      taken.push_back(pending_.front());
      pending_.pop_front();
      if (taken.back().code == code) return taken;
    }
    // The wait releases the mutex, so something may arrive right at the deadline; the emptiness
    // check has it examined before giving up. Giving up discards the entries taken so far.
    if (arrived_.wait_until(hold, give_up) == std::cv_status::timeout && pending_.empty()) {
      return {};
    }
  }
}

}  // namespace lvtest
