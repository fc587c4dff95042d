/*
 * Carries out one lumivoxctl command per call and returns its exit status. RunCtl matches the
 * words of the command line and hands over to one handler, which works through the receiver's
 * command interface, the receiver library, the registry or a named event and reports through the
 * CtlOutput it is given. Handlers that wait for the command interface share one call budget across
 * their steps and look at it before they blame a refusal, so a silent receiver gets a different
 * exit status. Callbacks without a context reach the output through global slots, which are filled
 * only while launch or watch needs them.
 */
#include "tools/ctl/ctl_tool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "command/plm_client.h"
#include "command/receiver_commands.h"
#include "platform/file/path.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/rpc/rpc.h"
#include "receiver/library/receiver_library.h"
#include "scan/table/broadcaster_table.h"
#include "shared/config/pl_registry_access.h"

namespace lvctl {
namespace {

// AnnounceUpgrade and the controller meet only through this name, so both sides have to spell it
// alike.
constexpr const char* kUpgradeEventName = "PLSYSTRAY_UPGRADE_AVAILABLE";
// How often `watch` looks again for a receiver while none runs.
constexpr win::DWORD kReceiverLookMs = 250;

// Drops the const because the RPC calls take writable text. Use it only for parameters that the
// called function reads.
win::RPC_CSTR RpcText(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

// Pads to eight digits, so 0x6BA becomes "0x000006BA": ten characters and a zero, which fit the 16
// bytes.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// An RPC status with its name and text: "0x000006BA (RPC_S_SERVER_UNAVAILABLE, the RPC server is
// unavailable)".
std::string RpcStatus(win::RPC_STATUS status) {
  return Hex(static_cast<std::uint32_t>(status)) + " (" + platform::rpc::DescribeStatus(status) +
         ")";
}

// The diagnostic sink and the notification callback have no context argument of their own: each
// finds the output of the one command that installed it here.
std::atomic<CtlOutput*> g_launch_output{nullptr};
// Atomic, so that a callback on another thread sees either null or a whole pointer. That does not
// keep the output alive, so a callback has to be removed before its slot is cleared.
std::atomic<CtlOutput*> g_watch_output{nullptr};

// Text that arrives while no command has its output installed is dropped.
void PrintDiagnostic(const char* text) {
  if (CtlOutput* output = g_launch_output.load()) output->Error(std::string("lumivoxctl: ") + text);
}

// Passes the data on untouched, since its layout depends on the code, and answers 1 whether or not
// the code is a known one.
std::uint32_t PrintNotification(std::uint32_t code, void* data) {
  if (CtlOutput* output = g_watch_output.load()) output->Line(DescribeNotification(code, data));
  return 1;
}

// Fills a slot for the length of a scope. The end sets it to null rather than to its earlier
// value, so two uses of one slot must not overlap, and a copy would clear the slot too early.
class OutputInUse {
 public:
  OutputInUse(std::atomic<CtlOutput*>& slot, CtlOutput& output) : slot_(slot) {
    slot_.store(&output);
  }
  ~OutputInUse() { slot_.store(nullptr); }
  OutputInUse(const OutputInUse&) = delete;
  OutputInUse& operator=(const OutputInUse&) = delete;

 private:
  std::atomic<CtlOutput*>& slot_;
};

// A registration with the running receiver for the span of one command.
class Registration {
 public:
  // A refusal is not thrown or reported; the status is dropped and a null handle is the only sign.
  // Whoever creates one has to check Handle() before using it.
  Registration() {
    std::uint32_t status = 0;
    handle_ = TheReceiverLibrary().DRRegister(kControllerClientId, &status);
  }
  ~Registration() {
    // A registration that was refused has nothing to give back.
    if (handle_ == nullptr) return;
    std::uint32_t status = 0;
    TheReceiverLibrary().DRUnregister(handle_, &status);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // The object keeps ownership: the handle is good only while the registration lives, and callers
  // must not unregister it.
  LVOX_HANDLE Handle() const { return handle_; }

 private:
  LVOX_HANDLE handle_ = nullptr;
};

// Gives nothing when the registry read returns 0, so callers can tell a missing setting from a
// directory.
std::optional<std::string> InstallDirectory() {
  CPLRegistryAccess registry;
  char directory[win::MAX_PATH] = {};
  if (registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof directory, directory) == 0) {
    return std::nullopt;
  }
  // A value that fills the whole buffer may come without a closing zero, and building the string
  // would then read past the end. The price is the last character of such a value.
  directory[sizeof directory - 1] = '\0';
  return std::string(directory);
}

constexpr const char* kNoFullPath =
    "lumivoxctl: the receiver's installation directory is not configured (FullPath below "
    "HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM)";
constexpr const char* kNoReceiver = "lumivoxctl: no receiver runs";

// What a command whose budget a silent peer has spent says: the exchange that waited failed as a
// lost call, and so did every one after it.
std::string NotAnswering(const CallBudget& budget) {
  // The status is fixed instead of passed in, so every command reports a spent budget with the
  // same words.
  return "lumivoxctl: the receiver's command interface did not answer within the call time-out (" +
         std::to_string(budget.Total().count()) +
         " ms, LUMIVOX_RPC_CALL_TIMEOUT_MS): " + RpcStatus(win::RPC_S_CALL_FAILED);
}

// The process whose receiver manager listens now, if there is one.
std::optional<win::DWORD> ListeningReceiver(CallBudget& budget) {
  // Builds a binding for the receiver's endpoint, then asks whether a server listens there and
  // which process it is. Every kind of failure gives an empty result, so a caller that must tell
  // silence from absence looks at the budget afterwards.
  win::RPC_CSTR text = nullptr;
  if (win::RpcStringBindingComposeA(nullptr, RpcText(plm::kProtocolSequence), nullptr,
                                    RpcText(plm::kEndpoint), nullptr, &text) != win::RPC_S_OK) {
    return std::nullopt;
  }
  win::RPC_BINDING_HANDLE binding = nullptr;
  std::optional<win::DWORD> found;
  win::DWORD process_id = 0;
  if (win::RpcBindingFromStringBindingA(text, &binding) == win::RPC_S_OK) {
    // Lives in this inner block so that it ends before the binding it refers to is freed below.
    CallBudget::Exchange check(budget, binding);
    // The order matters: a spent budget stops the chain before anything is sent, and the process
    // is asked for only once a server is known to listen.
    if (check.Allowed() && win::RpcMgmtIsServerListening(binding) == win::RPC_S_OK &&
        platform::rpc::ServerProcessId(binding, &process_id) == win::RPC_S_OK) {
      found = process_id;
    }
  }
  // The binding is still null if the text could not be turned into one, while the text itself
  // exists from here back to the successful compose call and is freed on each path.
  if (binding != nullptr) win::RpcBindingFree(&binding);
  win::RpcStringFreeA(&text);
  return found;
}

std::string AlreadyRuns(win::DWORD process_id) {
  return "a receiver already runs, process " + std::to_string(process_id);
}

// Goes from the cheapest check to the start itself: configuration, a receiver already there, a
// mute endpoint, the launch, then a second look at who serves. Finding a receiver that already
// runs counts as success.
int Launch(CtlOutput& output) {
  // Only the presence of the setting matters here; the directory itself is not used.
  if (!InstallDirectory()) {
    output.Error(kNoFullPath);
    return kExitFailed;
  }
  // The checks before and after the start and the start's own wait share one call time-out.
  CallBudget budget;
  // A second receiver gives way to the first at once, while the command interface it is waited
  // for is the first one's: say which receiver runs rather than name the one that ended.
  if (std::optional<win::DWORD> running = ListeningReceiver(budget)) {
    output.Line(AlreadyRuns(*running));
    return kExitOk;
  }
  // Whatever holds the endpoint and stays mute would be the one a new receiver is waited for.
  if (budget.Spent()) {
    output.Error(NotAnswering(budget));
    return kExitUnreachable;
  }
  win::DWORD process_id = 0;
  win::DWORD launched = 0;
  {
    // Fills the slot before the sink is set, and the sink is removed before this object clears the
    // slot, so a diagnostic during the launch always finds an output.
    OutputInUse in_use(g_launch_output, output);
    SetReceiverDiagnosticSink(&PrintDiagnostic);
    launched = LaunchReceiver(&process_id, &budget);
    SetReceiverDiagnosticSink(nullptr);
  }
  // Asked before the general failure, because a launch that ran out of time also returns 0 and
  // deserves the unreachable status instead.
  if (launched == 0 && budget.Spent()) {
    output.Error(NotAnswering(budget));
    return kExitUnreachable;
  }
  if (launched == 0) {
    output.Error(
        "lumivoxctl: the receiver did not come up (it could not be started, ended while starting, "
        "or is not ready for commands)");
    return kExitFailed;
  }
  // One that was still starting when the check above looked.
  std::optional<win::DWORD> serving = ListeningReceiver(budget);
  // If process 4120 was started but 3987 answers, the new one lost the race and 3987 is reported.
  // With no answer to this second look, the launch's own success stands.
  if (serving && *serving != process_id) {
    output.Line(AlreadyRuns(*serving));
    return kExitOk;
  }
  output.Line("receiver running, process " + std::to_string(process_id));
  return kExitOk;
}

int Close(bool force, CtlOutput& output) {
  // A value outside the close codes: the receiver did not answer its ready check.
  win::DWORD status = 0;
  CallBudget budget;
  // A nonzero result means the request was accepted. Otherwise the reason is in the status, unless
  // the time ran out.
  if (RequestReceiverClose(force ? 1 : 0, &status, &budget) != 0) {
    output.Line(force ? "the receiver accepted the forced close"
                      : "the receiver accepted the close");
    return kExitOk;
  }
  // Comes before the status is read, since a receiver that stayed silent has not given a reason to
  // report.
  if (budget.Spent()) {
    output.Error(NotAnswering(budget));
    return kExitUnreachable;
  }
  switch (status) {
    // Of the close codes only this one means that nobody was there, so it alone returns the
    // unreachable status; the others are answers from a receiver.
    case CLOSE_NOT_REACHABLE:
      output.Error("lumivoxctl: no receiver is reachable (" + Hex(status) + ")");
      return kExitUnreachable;
    case CLOSE_DECLINED_FOR_GOOD:
      output.Error("lumivoxctl: the receiver declined the close (" + Hex(status) +
                   ", it answered 0x600056D0)");
      return kExitFailed;
    // The hint at --force belongs to the plain refusals; a refused forced close has no stronger
    // form to offer.
    case CLOSE_DECLINED_FOR_NOW:
      output.Error("lumivoxctl: the receiver refused the close (" + Hex(status) +
                   ", it answered 0x600056CF); --force closes it regardless");
      return kExitFailed;
    case CLOSE_REFUSED:
      output.Error("lumivoxctl: the receiver refused the close (" + Hex(status) +
                   "); --force closes it regardless");
      return kExitFailed;
    case CLOSE_FORCED_REFUSED:
      output.Error("lumivoxctl: the receiver refused the forced close (" + Hex(status) + ")");
      return kExitFailed;
    default:
      output.Error("lumivoxctl: the receiver is not ready for commands; nothing was sent");
      return kExitFailed;
  }
}

// Start and stop share one path and differ only in the library call and the words, so a change to
// the error handling applies to both.
int Scan(bool start, CtlOutput& output) {
  Registration registration;
  // Without a registration there is no handle to send a request with, so this ends before a budget
  // is even made.
  if (registration.Handle() == nullptr) {
    output.Error(kNoReceiver);
    return kExitUnreachable;
  }
  CallBudget budget;
  if (start ? StartChannelScan(registration.Handle(), &budget)
            : StopChannelScan(registration.Handle(), &budget)) {
    output.Line(start ? "channel scan started" : "channel scan stopped");
    return kExitOk;
  }
  if (budget.Spent()) {
    output.Error(NotAnswering(budget));
    return kExitUnreachable;
  }
  // The library call says only that it failed, so the message offers the likely reasons instead of
  // claiming one.
  output.Error(start ? "lumivoxctl: the receiver did not start a scan (one may be running, or "
                       "the receiver is not ready)"
                     : "lumivoxctl: the receiver did not stop a scan (none may be running, or "
                       "the receiver is not ready)");
  return kExitFailed;
}

// An unsigned decimal that fits in 32 bits, nothing else.
std::optional<win::DWORD> ParseMegabytes(const std::string& text) {
  // 4294967295 has ten digits. Refusing longer text keeps the sum below at or under 9999999999,
  // far from overflowing 64 bits; it also refuses eleven digits with leading zeros.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    // Signs, blanks and a unit such as "5MB" end here, so "-1" cannot wrap round to a huge size.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Catches ten-digit numbers that are too large, such as 4294967296.
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<win::DWORD>(value);
}

// The setting is stored first and the receiver told second, and the two can fail separately. The
// messages therefore say each time whether the value was kept.
int MinDisk(const std::string& argument, CtlOutput& output) {
  std::optional<win::DWORD> megabytes = ParseMegabytes(argument);
  if (!megabytes) {
    output.Error("lumivoxctl: min-disk wants a whole number of MiB (0 to 4294967295), not '" +
                 argument + "'");
    return kExitUsage;
  }
  CallBudget budget;
  MinFreeDiskSpaceOutcome outcome;
  const win::DWORD done = SetMinFreeDiskSpace(*megabytes, &budget, &outcome);
  // Checked before anything else: without a stored value neither the budget nor the receiver's
  // answer matters.
  if (!outcome.stored) {
    output.Error(
        "lumivoxctl: the minimum free disk space could not be stored in the registry "
        "(PLMinDiskSpace below HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLRE: " +
        outcome.store_error + "); nothing was changed and the receiver was not told");
    return kExitFailed;
  }
  std::string line = "minimum free disk space: " + std::to_string(outcome.megabytes) + " MiB";
  // The stored size can be smaller than the one asked for. A request for 900000 on a disk of
  // 500000 MiB prints 500000 with this remark.
  if (outcome.megabytes != *megabytes) line += " (the size of the disk)";
  output.Line(line);
  // The line with the stored value has been printed already and stays true; only telling the
  // running receiver failed.
  if (budget.Spent()) {
    output.Error(NotAnswering(budget));
    output.Error("lumivoxctl: the value is stored; the running receiver was not told");
    return kExitUnreachable;
  }
  if (done == 0) {
    output.Error(
        "lumivoxctl: the receiver refused the minimum free disk space; the value is stored, and "
        "the receiver takes it when it next starts");
    return kExitFailed;
  }
  return kExitOk;
}

// The exit status comes from the readiness check alone. Missing counters or a missing directory
// are reported as text, and the remaining sections are still printed.
int Status(CtlOutput& output) {
  int result = kExitOk;
  {
    CallBudget budget;
    CPLMClient client(budget);
    const win::DWORD binding_status = client.GetLastStatus();
    // Asks the receiver only if the binding worked; the 0 is a filler that the binding check below
    // keeps from being reported as an answer.
    const win::LONG ready = binding_status == 0 ? client.QueryReady() : 0;
    // Tested first, because a spent budget can show up as a binding error or as a failed ready
    // check, and both would hide the real cause.
    if (budget.Spent()) {
      output.Line("receiver: not answering: " + RpcStatus(client.GetLastStatus()));
      output.Error(NotAnswering(budget));
      result = kExitUnreachable;
    } else if (binding_status != 0) {
      output.Line("receiver: not reachable: " + RpcStatus(binding_status));
      result = kExitUnreachable;
    } else if (ready == 1) {
      output.Line("receiver: ready");
    } else {
      output.Line("receiver: not ready (" + std::to_string(ready) + ")");
      result = kExitFailed;
    }
  }
  {
    // The counters come through the receiver library rather than the client above, so they need a
    // registration of their own, given back at the end of this block.
    Registration registration;
    const ReceiverLibrary& library = TheReceiverLibrary();
    std::uint32_t received = 0, lost = 0, bytes = 0, megabytes = 0;
    float ber = 0;
    // Stops at the first call that fails, so the four counters are printed together or not at all.
    if (registration.Handle() != nullptr &&
        library.DRGlobalStatusGetNoFileRcvd(registration.Handle(), &received) != 0 &&
        library.DRGlobalStatusGetNoFileLost(registration.Handle(), &lost) != 0 &&
        library.DRGlobalStatusGetNoStreamByteRcvd(registration.Handle(), &bytes) != 0 &&
        library.DRGlobalStatusGetBER(registration.Handle(), &ber) != 0) {
      // A rate is read by its order of magnitude: two digits and the power of ten, as a
      // measuring instrument shows it.
      char text[64];
      // An exact zero is printed as "0", where the format would give "0.0e+00". A rate of 0.00123
      // is shown as 1.2e-03.
      std::snprintf(text, sizeof text, ber == 0 ? "0" : "%.1e", static_cast<double>(ber));
      output.Line("files received: " + std::to_string(received));
      output.Line("files lost: " + std::to_string(lost));
      output.Line("stream bytes received: " + std::to_string(bytes));
      output.Line(std::string("bit error rate: ") + text);
      // Asked apart from the counters, so a failure leaves out this one line and keeps the others.
      if (library.DRGetMinFreeDiskSpace(registration.Handle(), &megabytes) != 0) {
        output.Line("minimum free disk space: " + std::to_string(megabytes) + " MiB");
      }
    } else {
      output.Line("counters: not available");
    }
  }
  // The table is read from a file in the installation directory, so this part works without a
  // running receiver.
  std::optional<std::string> directory = InstallDirectory();
  if (!directory) {
    output.Line("broadcasters: unknown (FullPath is not configured)");
    return result;
  }
  unsigned long count = 0;
  // The table belongs to this function until it is handed to FreeBroadcasterTable, so a return
  // added in between has to free it as well.
  BroadcasterEntry* table = ReadBroadcasterTable(&count, *directory);
  // The file as the file system names it, the one that was read.
  output.Line("broadcasters (" + platform::ResolvePath(BroadcasterTablePath(*directory)) +
              "): " + std::to_string(count));
  for (unsigned long i = 0; i < count; ++i) {
    char line[96];
    // Pads acronyms to seven characters and numbers to five so that the columns line up, and cuts
    // a line that would not fit the buffer. The first entry is the one marked as in use.
    std::snprintf(line, sizeof line, "  %-7s channel %5u  id %5u%s", table[i].acronym,
                  unsigned{table[i].channel}, unsigned{table[i].broadcasterId},
                  i == 0 ? "  (in use)" : "");
    output.Line(line);
  }
  FreeBroadcasterTable(table);
  return result;
}

// Has to follow the failed wait directly, since another system call in between could replace the
// error it reports.
int WaitFailed(CtlOutput& output) {
  output.Error("lumivoxctl: waiting for the end failed (error " +
               std::to_string(win::GetLastError()) + ")");
  return kExitFailed;
}

// Has two phases: it tries to register until a receiver takes it, then sleeps while the callback
// prints. The stop event ends either phase with success.
int Watch(CtlOutput& output, win::HANDLE stop_event) {
  OutputInUse in_use(g_watch_output, output);
  // Declared after the output, so that the callback has ended before the output is taken away. The
  // client library refuses a registration while no receiver runs and tells nobody when one starts:
  // until one has come, watch asks again at a gentle pace.
  std::unique_ptr<Registration> registration;
  // The flag is false only in the first round, so the waiting message appears once and not at
  // every look.
  for (bool said_so = false;; said_so = true) {
    // The failed attempt that this replaces holds a null handle, so dropping it unregisters
    // nothing.
    registration = std::make_unique<Registration>();
    if (registration->Handle() != nullptr) break;
    if (!said_so) output.Error("lumivoxctl: no receiver runs yet; waiting for one to start");
    // Serves as the pause between two looks and as the check for an interrupt, so a stop takes
    // effect at once. A time-out simply leads to the next round.
    const win::DWORD woke = win::WaitForSingleObject(stop_event, kReceiverLookMs);
    if (woke == win::WAIT_OBJECT_0) return kExitOk;
    if (woke == win::WAIT_FAILED) return WaitFailed(output);
  }
  // On failure the return gives the registration back before the output slot is cleared.
  if (TheReceiverLibrary().DRGlobalNotification(registration->Handle(), kGlobalNotificationFlags,
                                                &PrintNotification) == 0) {
    output.Error("lumivoxctl: the receiver's notifications could not be installed");
    return kExitFailed;
  }
  // Waits for the stop event alone, so the command goes on even if the receiver ends in the
  // meantime.
  if (win::WaitForSingleObject(stop_event, win::INFINITE) == win::WAIT_FAILED) {
    return WaitFailed(output);
  }
  return kExitOk;
}

// Signals the upgrade announcement that the controller looks at before it opens its menu. The
// event lives only while a process holds it: the controller holds it from its first look on, so
// an announcement that creates it finds no controller to take it, and is said to be lost.
int AnnounceUpgrade(CtlOutput& output) {
  // The two false flags ask for an event that resets itself after one waiter has taken it and that
  // starts unsignalled. They count only if the event is created here; an existing one keeps its
  // own settings.
  win::HANDLE event = win::CreateEventA(nullptr, win::FALSE, win::FALSE, kUpgradeEventName);
  if (event == nullptr) {
    output.Error(std::string("lumivoxctl: cannot open the event \"") + kUpgradeEventName +
                 "\" (error " + std::to_string(win::GetLastError()) + ")");
    return kExitFailed;
  }
  // Has to be read right after the call above. Creation also succeeds when the event exists, and
  // only this error code tells that another process holds it.
  const bool held = win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  const bool signalled = win::SetEvent(event) != 0;
  // Saved before the handle is closed, since that call may overwrite the error.
  const unsigned long error = win::GetLastError();
  win::CloseHandle(event);
  if (!signalled) {
    output.Error(std::string("lumivoxctl: cannot signal \"") + kUpgradeEventName + "\" (error " +
                 std::to_string(error) + ")");
    return kExitFailed;
  }
  // The signal was set, but on an event that existed only through this handle; closing it removed
  // the event and the signal together.
  if (!held) {
    output.Error(
        "lumivoxctl: no controller holds the upgrade announcement yet (it takes it when its menu "
        "first opens); the announcement was lost");
    return kExitFailed;
  }
  output.Line("upgrade announced: the controller's menu enables Upgrade the next time it opens");
  return kExitOk;
}

// For desktops whose tray host does not announce itself: the running controller puts its icon back
// as after a logon.
int Logon(CtlOutput& output) {
  // Opens the event and never creates it, so a missing one shows that no controller waits. The
  // access asked for is the one that setting an event needs.
  win::HANDLE logon = win::OpenEventA(win::EVENT_MODIFY_STATE, win::TRUE, "PLSYSTRAY_LOGON_EVENT");
  if (logon == nullptr) {
    output.Error(
        "lumivoxctl: no controller waits for a logon (PLSYSTRAY_LOGON_EVENT does not exist)");
    return kExitUnreachable;
  }
  bool signalled = win::SetEvent(logon) != win::FALSE;
  // Kept before the close below can replace it.
  win::DWORD error = win::GetLastError();
  win::CloseHandle(logon);
  if (!signalled) {
    output.Error("lumivoxctl: the logon event could not be signalled (error " +
                 std::to_string(error) + ")");
    return kExitFailed;
  }
  output.Line("logon signalled");
  return kExitOk;
}

int UsageError(const std::string& message, CtlOutput& output) {
  output.Error("lumivoxctl: " + message);
  output.Error("Try 'lumivoxctl --help'.");
  return kExitUsage;
}

}  // namespace

// The text has to follow the commands and exit codes that RunCtl really handles. Its last line
// must end with a newline, because RunCtl cuts it up at newlines.
std::string Usage() {
  return "Usage: lumivoxctl COMMAND\n"
         "Commands the Lumivox receiver of this user's session.\n"
         "\n"
         "  launch          start the receiver (FullPath\\LvoxRcvr.exe) and wait until it answers\n"
         "  close [--force] ask the receiver to close; --force closes it regardless\n"
         "  scan start      start a channel scan\n"
         "  scan stop       stop the running channel scan\n"
         "  min-disk MB     set the minimum free disk space in MiB (at most the disk's size)\n"
         "  status          readiness, reception counters and the broadcaster table\n"
         "  watch           print the receiver's notifications as they come, until interrupted\n"
         "                  (waits for a receiver to start when none runs)\n"
         "  announce-upgrade  tell the controller that an upgrade is available (its menu then\n"
         "                  enables Upgrade)\n"
         "  logon           tell the running controller that a user logged on (it shows its icon)\n"
         "  --help          show this text\n"
         "  --version       show the version\n"
         "\n"
         "Exit status: 0 done, 1 refused or failed, 2 bad command line, 3 no receiver reachable.\n";
}

// Each command is accepted only with its exact number of arguments; whatever matches none of them
// falls through to the two usage errors at the end. The stop event is used by watch alone.
int RunCtl(const std::vector<std::string>& args, CtlOutput& output, win::HANDLE stop_event) {
  if (args.empty()) return UsageError("no command given", output);
  const std::string& command = args[0];
  // Cannot wrap below zero, as an empty command line has already returned.
  const std::size_t extra = args.size() - 1;
  if (command == "--help" || command == "-h" || command == "help") {
    std::string text = Usage();
    // Prints one line per newline. Without a final newline the search would return the largest
    // size value, adding 1 would give 0, and the loop would start again from the top.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      output.Line(text.substr(start, end - start));
    }
    return kExitOk;
  }
  if (command == "launch" && extra == 0) return Launch(output);
  if (command == "close" && extra == 0) return Close(false, output);
  if (command == "close" && extra == 1 && args[1] == "--force") return Close(true, output);
  if (command == "scan" && extra == 1 && (args[1] == "start" || args[1] == "stop")) {
    return Scan(args[1] == "start", output);
  }
  if (command == "min-disk" && extra == 1) return MinDisk(args[1], output);
  if (command == "status" && extra == 0) return Status(output);
  if (command == "watch" && extra == 0) return Watch(output, stop_event);
  if (command == "announce-upgrade" && extra == 0) return AnnounceUpgrade(output);
  if (command == "logon" && extra == 0) return Logon(output);
  // Reached when the word is known but the rest did not fit: "scan" alone gets this message, while
  // "scna" is an unknown command. A new command needs its name here as well as its own line above.
  if (command == "launch" || command == "close" || command == "scan" || command == "min-disk" ||
      command == "status" || command == "watch" || command == "announce-upgrade" ||
      command == "logon") {
    return UsageError("wrong arguments for '" + command + "'", output);
  }
  return UsageError("unknown command '" + command + "'", output);
}

// The code decides how the data is read, so it must point to the matching structure for the two
// scan notifications. The other codes never touch it.
std::string DescribeNotification(std::uint32_t code, const void* data) {
  switch (code) {
    case NOTIFY_SCAN_PROGRESS: {
      if (data == nullptr) return "scan progress";
      LVOX_SCAN_PROGRESS progress;
      // Copying the bytes works whatever the alignment of the pointer, which a cast to the
      // structure would not allow for.
      std::memcpy(&progress, data, sizeof progress);
      std::string line = "scan progress: channel " + std::to_string(progress.channel) + ", " +
                         std::to_string(progress.seconds_left) +
                         " s left, last compatible channel ";
      // One reserved value means that no channel has been found so far; printed as a number it
      // would look like a real channel.
      line += progress.last_compatible == LVOX_NO_COMPATIBLE_CHANNEL
                  ? std::string("none yet")
                  : std::to_string(progress.last_compatible);
      return line;
    }
    case NOTIFY_SCAN_FINISHED: {
      if (data == nullptr) return "scan finished";
      std::uint32_t flags = 0;
      std::memcpy(&flags, data, sizeof flags);
      // The order of this table is the order of the words in the output, and several bits can be
      // set at once. A bit without an entry shows only in the hexadecimal number.
      static constexpr struct {
        std::uint32_t bit;
        const char* text;
      } kFlags[] = {
          {SCAN_RESULT_FINISHED, "finished"},
          {SCAN_RESULT_ABORTED, "aborted"},
          {SCAN_RESULT_PREMATURE, "ended prematurely"},
          {SCAN_RESULT_NEW_TABLE_USED, "new channel table used"},
          {SCAN_RESULT_PREVIOUS_TABLE_KEPT, "previous channel table kept"},
          {SCAN_RESULT_NO_COMPATIBLE_BROADCASTER, "no compatible broadcaster"},
      };
      std::string line = "scan finished (" + Hex(flags) + "):";
      // A blank before the first text and a comma before each later one give, for example,
      // "finished, new channel table used". With no known bit set the line ends at the colon.
      const char* separator = " ";
      for (const auto& flag : kFlags) {
        if ((flags & flag.bit) == 0) continue;
        line += separator;
        line += flag.text;
        separator = ", ";
      }
      return line;
    }
    case NOTIFY_DISK_2MB_LEFT:
      return "disk: 2 MiB left above the minimum free disk space";
    case NOTIFY_DISK_1MB_LEFT:
      return "disk: 1 MiB left above the minimum free disk space";
    case NOTIFY_DISK_MINIMUM_REACHED:
      return "disk: minimum free disk space reached, reception paused";
    case NOTIFY_DISK_RESUMED:
      return "disk: free space above the minimum again, reception resumed";
    case NOTIFY_NO_COMPATIBLE_BROADCASTER:
      return "no compatible broadcaster could be selected";
    default:
      // A code without a text of its own is still printed, so that watch does not hide it: an
      // unlisted 31 would read "notification 0x0000001F".
      return "notification " + Hex(code);
  }
}

}  // namespace lvctl
