/*
 * Runs a real receiver as a child process and records the notifications it sends. ReceiverProcess
 * prepares an installation directory, starts the program there and polls its RPC endpoint until it
 * answers; waiting, killing and signalling need an earlier Start, since they use the child process
 * without a check. NotificationLog registers with the client library, whose callbacks carry no
 * context, so a global table of slots leads each callback back to its log. Callbacks append to a
 * queue under the log's mutex, and WaitFor takes from its front.
 */
#include "tests/sim/receiver_process.h"

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/registry/registry.h"
#include "platform/rpc/rpc.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

// How long a test waits for something that should come at once before it gives up: a guard
// against a hang, not a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(30);

// The RPC functions take pointers to non-const unsigned characters even for text they only read,
// hence the casts for literals.
win::RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

// Asks the endpoint and not the child process, so whichever process serves that name counts as
// listening. The binding string is freed on both paths after it was composed.
bool ManagerListening() {
  win::RPC_CSTR text = nullptr;
  if (win::RpcStringBindingComposeA(nullptr, Cstr("ncalrpc"), nullptr, Cstr("CPLMServer_LPCID"),
                                    nullptr, &text) != win::RPC_S_OK) {
    return false;
  }
  win::RPC_BINDING_HANDLE binding = nullptr;
  bool listening = false;
  if (win::RpcBindingFromStringBindingA(text, &binding) == win::RPC_S_OK) {
    listening = win::RpcMgmtIsServerListening(binding) == win::RPC_S_OK;
    win::RpcBindingFree(&binding);
  }
  win::RpcStringFreeA(&text);
  return listening;
}

std::mutex g_slots_mutex;
// The number of slots must equal the number of entries in kCallbacks, because a slot's index also
// picks its callback.
std::array<NotificationLog*, 4> g_slots{};

}  // namespace

ReceiverProcess::ReceiverProcess(std::string install_dir)
    : install_dir_(install_dir.empty() ? ScratchDir() + "/install" : std::move(install_dir)) {
  // The scratch installation starts empty in each test, also when the whole binary runs in one
  // process; a directory the test names keeps what it holds.
  if (install_dir_ == ScratchDir() + "/install") std::filesystem::remove_all(install_dir_);
  std::filesystem::create_directories(install_dir_);
  // Creating the link fails when the name is taken, as in a named directory used a second time.
  // Removing a link leaves the program it points to alone.
  std::filesystem::remove(install_dir_ + "/LvoxRcvr.exe");
#ifdef _WIN32
  // A link there needs a right users seldom have: a copy, which finds its DLLs along the PATH.
  std::filesystem::copy_file(ProgramDir() + "/LvoxRcvr.exe", install_dir_ + "/LvoxRcvr.exe");
#else
  std::filesystem::create_symlink(ProgramDir() + "/LvoxRcvr.exe", install_dir_ + "/LvoxRcvr.exe");
#endif
}

// Running() is false before any Start, which also keeps Kill from using a process that does not
// exist.
ReceiverProcess::~ReceiverProcess() {
  if (Running()) Kill();
}

void ReceiverProcess::WriteSettings(const std::string& text) {
  WriteFile("LvoxRcvr.ini", text);
}

void ReceiverProcess::WriteFile(const std::string& relative_path, const std::string& bytes) {
  std::filesystem::path path = install_dir_ + "/" + relative_path;
  std::filesystem::create_directories(path.parent_path());
  lvtest::WriteFile(path.string(), bytes);
}

std::string ReceiverProcess::ReadFile(const std::string& relative_path) const {
  return FileContents(install_dir_ + "/" + relative_path);
}

bool ReceiverProcess::FileExists(const std::string& relative_path) const {
  return std::filesystem::exists(install_dir_ + "/" + relative_path);
}

bool ReceiverProcess::Start() {
  ChildOptions options;
  options.working_dir = install_dir_;
  options.output_file = output_file_;
  options.errors_too = !output_file_.empty();
  process_.emplace(std::vector<std::string>{install_dir_ + "/LvoxRcvr.exe"}, options);
  return process_->Started();
}

// Looks about every 10 ms for up to 30 seconds. The steady clock keeps a change of the system time
// from stretching or cutting the wait.
bool ReceiverProcess::WaitUntilListening() {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (std::chrono::steady_clock::now() < give_up) {
    if (ManagerListening()) return true;
    // The wait ends early when the process ends; otherwise this is the pause between looks.
    if (process_->WaitAtMost(std::chrono::milliseconds(10))) return ManagerListening();
  }
  return false;
}

win::DWORD ReceiverProcess::WaitForExit() {
  return static_cast<win::DWORD>(process_->Wait());
}

bool ReceiverProcess::Running() const {
  return process_ && process_->Running();
}

// Returns only when no process holds the instance mutex any more, so that a receiver started next
// does not meet the old one's hold on it.
void ReceiverProcess::Kill() {
  process_->KillGroup();
  WaitUntilNoProcessHolds(kReceiverInstanceMutex);
}

// Only sends the signal; WaitForExit tells when the process has ended.
void ReceiverProcess::Terminate() {
  process_->Signal(SIGTERM);
}

// The key is created when it is absent and opened otherwise, so a test can set an item before a
// receiver has ever run.
void SetReceiverNumberItem(const char* name, win::DWORD value) {
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLRE", 0,
                       nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, &disposition);
  win::RegSetValueExA(key, name, 0, win::REG_DWORD, reinterpret_cast<const win::BYTE*>(&value),
                      sizeof value);
  win::RegCloseKey(key);
}

std::vector<std::uint32_t> Codes(const std::vector<Notification>& notifications) {
  std::vector<std::uint32_t> codes;
  for (const Notification& n : notifications) codes.push_back(n.code);
  return codes;
}

// The callback gets a bare pointer without a length, so this table decides how many bytes Add
// copies. A code missing here is recorded with empty data.
std::size_t NotificationDataSize(std::uint32_t code) {
  if (code == NOTIFY_SCAN_FINISHED) return sizeof(std::uint32_t);
  if (code == NOTIFY_SCAN_PROGRESS) return sizeof(LVOX_SCAN_PROGRESS);
  return 0;
}

std::uint32_t Notification::Flags() const {
  std::uint32_t flags = 0;
  // Data that is too short leaves the flags at 0. The copy avoids reading a number through a byte
  // pointer.
  if (data.size() >= sizeof flags) std::memcpy(&flags, data.data(), sizeof flags);
  return flags;
}

LVOX_SCAN_PROGRESS Notification::Progress() const {
  LVOX_SCAN_PROGRESS progress{};
  if (data.size() >= sizeof progress) std::memcpy(&progress, data.data(), sizeof progress);
  return progress;
}

// One instance exists per slot, so the function's own address says which log is meant. The slot
// lock covers only the lookup, and a notification for an empty slot is dropped.
template <int kSlot>
std::uint32_t NotificationLog::OnNotification(std::uint32_t code, void* data) {
  NotificationLog* log = nullptr;
  {
    std::lock_guard lock(g_slots_mutex);
    log = g_slots[kSlot];
  }
  if (log != nullptr) log->Add(code, data);
  return 1;
}

// The slot is filled before the callback is installed, since a notification may come at once and
// needs to find its log. With all four slots taken, slot_ stays -1, nothing is registered and
// Valid() is false.
NotificationLog::NotificationLog() {
  static constexpr LVOX_NOTIFY_CALLBACK kCallbacks[] = {OnNotification<0>, OnNotification<1>,
                                                        OnNotification<2>, OnNotification<3>};
  {
    std::lock_guard lock(g_slots_mutex);
    for (int i = 0; i < static_cast<int>(g_slots.size()); ++i) {
      if (g_slots[i] == nullptr) {
        g_slots[i] = this;
        slot_ = i;
        break;
      }
    }
  }
  if (slot_ < 0) return;
  std::uint32_t status = 0xFFFFFFFF;
  handle_ = DRRegister(8992, &status);
  // Without a callback the registration is of no use, so it is undone, which sets handle_ back to
  // null and makes Valid() false.
  if (handle_ != nullptr && !DRGlobalNotification(handle_, 1, kCallbacks[slot_])) Unregister();
}

// Unregisters while the slot still names this log, and only then frees the slot for another one.
NotificationLog::~NotificationLog() {
  Unregister();
  std::lock_guard lock(g_slots_mutex);
  if (slot_ >= 0) g_slots[slot_] = nullptr;
}

// Clearing the handle makes a second call do nothing, so a test may unregister early and leave the
// rest to the destructor.
void NotificationLog::Unregister() {
  if (handle_ == nullptr) return;
  std::uint32_t status = 0;
  DRUnregister(handle_, &status);
  handle_ = nullptr;
}

void NotificationLog::Add(std::uint32_t code, const void* data) {
  Notification notification{code, {}};
  const std::size_t size = NotificationDataSize(code);
  if (data != nullptr && size != 0) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied so that the record does not depend on the caller's buffer once the
    // callback has returned.
    notification.data.assign(bytes, bytes + size);
  }
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(notification));
  ++count_;
  arrived_.notify_all();
}

// Notifications that arrived before the call count too, as the condition is checked before
// sleeping. With progress, progress, finished, progress queued, waiting for finished returns the
// first three and leaves the last for the next call. When the guard runs out, the queue stays as
// it is.
std::vector<Notification> NotificationLog::WaitFor(std::uint32_t code) {
  std::unique_lock lock(mutex_);
  auto has_code = [&] {
    for (const Notification& n : pending_) {
      if (n.code == code) return true;
    }
    return false;
  };
  if (!arrived_.wait_for(lock, kHangGuard, has_code)) return {};
  std::vector<Notification> taken;
  while (!pending_.empty()) {
    taken.push_back(std::move(pending_.front()));
    pending_.pop_front();
    if (taken.back().code == code) break;
  }
  return taken;
}

// Counts every notification since construction; WaitFor does not lower it.
std::size_t NotificationLog::Count() {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace lvtest
