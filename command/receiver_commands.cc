#include "command/receiver_commands.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "command/plm_client.h"
#include "platform/disk/disk.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr unsigned long kDirectorySize = win::MAX_PATH;
constexpr win::LONG kReady = 1;
constexpr std::uint64_t kBytesPerMiB = 1048576;

// The function-local static is constructed on first use, thread-safely, so it works even for a
// caller running during static initialisation.
std::mutex& OperationLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<ReceiverDiagnosticSink> g_diagnostic_sink{nullptr};

// The format must take a string and then an unsigned long. The sink is loaded once, so the pointer
// tested is the one called even if another thread replaces it meanwhile; a text too long for the
// buffer is cut.
void Diagnose(const char* format, const char* path, unsigned long error) {
  ReceiverDiagnosticSink sink = g_diagnostic_sink.load();
  if (sink == nullptr) return;
  char text[win::MAX_PATH + 64];
  std::snprintf(text, sizeof text, format, path, error);
  sink(text);
}

// The installation directory (item FullPath); nullopt when it cannot be read.
std::optional<std::string> ReadInstallDirectory(CPLRegistryAccess& registry) {
  char directory[kDirectorySize] = {};
  if (registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof directory, directory) == 0) {
    return std::nullopt;
  }
  // A value that fills the buffer may arrive without a terminator; this caps the path at 259
  // characters.
  directory[sizeof directory - 1] = '\0';
  return std::string(directory);
}

// The total size in MiB of the file system that holds `directory`; nullopt when it cannot be asked.
std::optional<win::DWORD> VolumeSizeMiB(const std::string& directory) {
  std::optional<std::string> root = platform::VolumeRootOf(directory);
  if (!root) return std::nullopt;
  win::DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
  if (!win::GetDiskFreeSpaceA(root->c_str(), &sectors_per_cluster, &bytes_per_sector,
                              &free_clusters, &total_clusters)) {
    return std::nullopt;
  }
  // Sizes beyond 4 GiB are the rule: the product is taken in 64 bits.
  const std::uint64_t bytes =
      std::uint64_t{sectors_per_cluster} * bytes_per_sector * total_clusters;
  // Rounds down to whole MiB. With 8 sectors of 512 bytes and 1048576 clusters the product is
  // 4294967296 bytes, which 32 bits would wrap to 0, and the answer is 4096.
  return static_cast<win::DWORD>(bytes / kBytesPerMiB);
}

// Starts the receiver program; the process handle (to be closed by the caller) or nullptr.
win::HANDLE StartReceiverProcess(const std::string& directory, win::DWORD* processId) {
  std::string program = directory;
  if (program.empty() || (program.back() != '\\' && program.back() != '/')) program += '\\';
  program += kReceiverProgramName;
  // The added 1 counts the terminator, so the longest path accepted has 259 characters.
  if (program.size() + 1 > win::MAX_PATH) {
    Diagnose("Could not start <%s>. GLE=%lu", program.c_str(), win::ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  win::STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  if (!win::CreateProcessA(program.c_str(), nullptr, nullptr, nullptr, win::FALSE, 0, nullptr,
                           directory.c_str(), &startup, &info)) {
    Diagnose("Could not start <%s>. GLE=%lu", program.c_str(), win::GetLastError());
    return nullptr;
  }
  // Opened by id while info.hProcess is still held: the open handle keeps the id from being reused
  // for another process.
  win::HANDLE process = win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, info.dwProcessId);
  win::CloseHandle(info.hThread);
  win::CloseHandle(info.hProcess);
  *processId = info.dwProcessId;
  return process;
}

// The caller's budget, or the operation's own.
class OperationBudget {
 public:
  explicit OperationBudget(CallBudget* given) : budget_(given != nullptr ? *given : own_) {}
  OperationBudget(const OperationBudget&) = delete;
  OperationBudget& operator=(const OperationBudget&) = delete;
  CallBudget& Get() { return budget_; }

 private:
  CallBudget own_;
  CallBudget& budget_;
};

// Binds clients until one is bound, the process has ended, or its exit code cannot be read. A
// receiver whose manager never listens while it runs keeps this waiting: there is no time limit.
// A peer that accepts and stays mute ends it once it has spent the budget, for every further pass
// would fail at once.
std::unique_ptr<CPLMClient> WaitForCommandInterface(win::HANDLE process, CallBudget& budget) {
  for (;;) {
    std::unique_ptr<CPLMClient> client(new (std::nothrow) CPLMClient(budget));
    if (client == nullptr) return nullptr;
    if (client->GetLastStatus() != 0) client.reset();
    if (budget.Spent()) return client;
    win::DWORD exit_code = 0;
    if (!win::GetExitCodeProcess(process, &exit_code)) return client;
    if (client != nullptr || exit_code != win::STILL_ACTIVE) return client;
  }
}

win::DWORD ScanCommand(LVOX_HANDLE notificationHandle, win::LONG (CPLMClient::*command)(),
                       CallBudget* budget) {
  std::lock_guard<std::mutex> hold(OperationLock());
  if (TheReceiverLibrary().ValidateHDR(notificationHandle) == 0) return 0;
  OperationBudget operation_budget(budget);
  CPLMClient client(operation_budget.Get());
  if (client.QueryReady() != kReady) return 0;
  return static_cast<win::DWORD>((client.*command)()) == PLM_OK ? 1 : 0;
}

}  // namespace

void SetReceiverDiagnosticSink(ReceiverDiagnosticSink sink) {
  g_diagnostic_sink.store(sink);
}

win::DWORD LaunchReceiver(win::DWORD* processId, CallBudget* budget) {
  std::lock_guard<std::mutex> hold(OperationLock());
  OperationBudget operation_budget(budget);
  std::optional<std::string> directory;
  {
    CPLRegistryAccess registry;
    directory = ReadInstallDirectory(registry);
  }
  if (!directory) return 0;
  win::DWORD new_process_id = 0;
  win::HANDLE process = StartReceiverProcess(*directory, &new_process_id);
  if (process == nullptr) return 0;
  std::unique_ptr<CPLMClient> client = WaitForCommandInterface(process, operation_budget.Get());
  win::CloseHandle(process);
  if (client == nullptr || client->QueryReady() == 0) return 0;
  client.reset();
  if (processId != nullptr) *processId = new_process_id;
  return 1;
}

win::DWORD RequestReceiverClose(win::DWORD force, win::DWORD* closeStatus, CallBudget* budget) {
  std::lock_guard<std::mutex> hold(OperationLock());
  OperationBudget operation_budget(budget);
  CPLMClient client(operation_budget.Get());
  if (client.GetLastStatus() != 0) {
    *closeStatus = CLOSE_NOT_REACHABLE;
    return 0;
  }
  if (client.QueryReady() != kReady) return 0;
  const auto answer = static_cast<win::DWORD>(client.RequestClose(static_cast<win::LONG>(force)));
  switch (answer) {
    case PLM_OK:
      return 1;
    case PLM_CLOSE_DECLINED_FOR_GOOD:
      *closeStatus = CLOSE_DECLINED_FOR_GOOD;
      return 0;
    case PLM_CLOSE_DECLINED_FOR_NOW:
      *closeStatus = CLOSE_DECLINED_FOR_NOW;
      return 0;
    default:
      *closeStatus = force != 0 ? CLOSE_FORCED_REFUSED : CLOSE_REFUSED;
      return 0;
  }
}

win::DWORD StartChannelScan(LVOX_HANDLE notificationHandle, CallBudget* budget) {
  return ScanCommand(notificationHandle, &CPLMClient::StartScan, budget);
}

win::DWORD StopChannelScan(LVOX_HANDLE notificationHandle, CallBudget* budget) {
  return ScanCommand(notificationHandle, &CPLMClient::StopScan, budget);
}

win::DWORD SetMinFreeDiskSpace(win::DWORD megabytes, CallBudget* budget,
                               MinFreeDiskSpaceOutcome* outcome) {
  std::lock_guard<std::mutex> hold(OperationLock());
  OperationBudget operation_budget(budget);
  CPLMClient client(operation_budget.Get());
  CPLRegistryAccess registry;
  if (std::optional<std::string> directory = ReadInstallDirectory(registry)) {
    if (std::optional<win::DWORD> size = VolumeSizeMiB(*directory); size && megabytes > *size) {
      megabytes = *size;
    }
  }
  MinFreeDiskSpaceOutcome done;
  done.megabytes = megabytes;
  done.stored =
      registry.SetItemRegistry(ConfigItem::PLMinDiskSpace, 0, sizeof megabytes, &megabytes) != 0;
  if (!done.stored) done.store_error = registry.GetLastErrorString();
  win::DWORD result = done.stored ? 1 : 0;
  if (done.stored && client.QueryReady() == kReady) {
    done.sent = true;
    result =
        static_cast<win::DWORD>(client.SetMinDiskSpace(static_cast<win::LONG>(megabytes))) == PLM_OK
            ? 1
            : 0;
  }
  if (outcome != nullptr) *outcome = done;
  return result;
}
