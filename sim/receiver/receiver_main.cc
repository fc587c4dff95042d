// LvoxRcvr.exe, the receiver stand-in: serves the receiver manager's command interface and plays
// the receiver's part towards the controller (see sim/README.md).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command/plm_interface.h"
#include "platform/clock.h"
#include "platform/console/console.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/rpc/rpc.h"
#include "platform/standard_options.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "sim/receiver/receiver_engine.h"
#include "sim/receiver/receiver_settings.h"

namespace {

constexpr char kUsage[] =
    "Usage: LvoxRcvr.exe\n"
    "The stand-in of the Lumivox receiver, which the controller starts in the installation\n"
    "directory: it serves the receiver manager's command interface, scans channels, counts what\n"
    "it receives and watches the disk, with the client library's notifications. It takes no\n"
    "arguments; it reads LvoxRcvr.ini in the current directory (LVOXRCVR_SETTINGS names another\n"
    "settings file).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 after a close, SIGTERM or SIGINT; 2 for a bad settings file; 3 when the\n"
    "command interface cannot be served or another receiver runs.\n";

constexpr int kExitBadSettings = 2;
constexpr int kExitNoInterface = 3;

// A request to end that comes before the engine exists is kept until it does.
std::atomic<bool> g_end_requested{false};
// Set by main once Ready has succeeded, and cleared again before the engine is destroyed, so that
// a later console event finds null and only sets the flag.
std::atomic<lvsim::CReceiverEngine*> g_engine{nullptr};

// Sets the flag first and looks for the engine second, while main stores the engine first and
// reads the flag second. Whichever way the two interleave, at least one side sees the other, so a
// request that arrives during start-up is not lost. Swapping the order on either side would open a
// gap.
win::BOOL OnConsoleControl(win::DWORD) {
  g_end_requested = true;
  if (lvsim::CReceiverEngine* engine = g_engine.load()) engine->RequestShutdown();
  // TRUE marks the event as handled; otherwise the default handler would end the process before
  // the ordered close below.
  return win::TRUE;
}

// The RPC calls take non-const unsigned strings; the cast only fits the type, and the text must
// not be written through it.
win::RPC_CSTR Cstr(const char* text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text));
}

// The fallback stands in only for a failed read: a stored 0 is returned as 0.
std::uint32_t ReadNumberItem(ConfigItemId item, std::uint32_t fallback) {
  CPLRegistryAccess registry;
  win::DWORD value = 0;
  if (!registry.GetItemRegistry(item, 0, sizeof value, &value)) return fallback;
  return value;
}

// Opens the endpoints before it registers the interface and listens, and returns as soon as calls
// are accepted. On false the reason is already on stderr, and the caller still has to shut the
// engine down.
bool ServeInterface(const lvsim::ReceiverSettings& settings, lvsim::CReceiverEngine* engine) {
  if (win::RpcServerUseProtseqEpA(Cstr(plm::kProtocolSequence), 10, Cstr(plm::kEndpoint),
                                  nullptr) != win::RPC_S_OK) {
    std::fprintf(stderr,
                 "LvoxRcvr.exe: the endpoint \"%s\" cannot be opened (is another "
                 "receiver running?)\n",
                 plm::kEndpoint);
    return false;
  }
  // Port 0 means no TCP endpoint; the local endpoint is opened in either case.
  if (settings.tcp_port != 0) {
    const std::string port = std::to_string(settings.tcp_port);
    if (win::RpcServerUseProtseqEpA(Cstr("ncacn_ip_tcp"), 10, Cstr(port.c_str()), nullptr) !=
        win::RPC_S_OK) {
      std::fprintf(stderr, "LvoxRcvr.exe: TCP port %s cannot be opened\n", port.c_str());
      return false;
    }
  }
  // The engine is registered as the manager, so incoming calls run on it and it must outlive the
  // registration. The last argument of RpcServerListen asks it not to wait, which lets main go on
  // to OnListening.
  if (win::RpcServerRegisterIf(plm::ServerInterface(), nullptr, engine) != win::RPC_S_OK ||
      win::RpcServerListen(1, 10, 1) != win::RPC_S_OK) {
    std::fprintf(stderr, "LvoxRcvr.exe: the command interface cannot be served\n");
    return false;
  }
  return true;
}

void SignalClosed() {
  // Opens the event if the name exists already, in which case the reset mode and initial state
  // given here are ignored. A failure is reported but does not change the exit status.
  win::HANDLE closed = win::CreateEventA(nullptr, win::FALSE, win::FALSE, "PL_CloseEvent");
  if (closed == nullptr) {
    std::fprintf(stderr, "LvoxRcvr.exe: \"PL_CloseEvent\" cannot be opened (error %lu)\n",
                 static_cast<unsigned long>(win::GetLastError()));
    return;
  }
  win::SetEvent(closed);
  win::CloseHandle(closed);
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "LvoxRcvr.exe", kUsage)) return 0;
  // Installed before the settings are read, so that an early request is at least remembered in
  // g_end_requested.
  win::SetConsoleCtrlHandler(OnConsoleControl, win::TRUE);
  const char* override_path = std::getenv("LVOXRCVR_SETTINGS");
  const std::string settings_path = override_path != nullptr ? override_path : "LvoxRcvr.ini";
  lvsim::ReceiverSettings settings;
  lvsim::SettingsError error;
  if (!lvsim::LoadReceiverSettings(settings_path, &settings, &error)) {
    if (error.line > 0) {
      std::fprintf(stderr, "LvoxRcvr.exe: %s:%d: %s\n", settings_path.c_str(), error.line,
                   error.reason.c_str());
    } else {
      std::fprintf(stderr, "LvoxRcvr.exe: %s: %s\n", settings_path.c_str(), error.reason.c_str());
    }
    return kExitBadSettings;
  }
  // The setting is optional rather than a plain number, so a configured exit code of 0 also ends
  // the process here, before the instance mutex is created.
  if (settings.exit_before_listening) {
    win::Sleep(settings.listen_delay_ms);
    return *settings.exit_before_listening;
  }

  // One receiver at a time: a second one would take over the status channels of the first
  // before it found the endpoint taken.
  std::unique_ptr<void, decltype(&win::CloseHandle)> instance(
      win::CreateMutexA(nullptr, win::FALSE, "LvoxRcvr_Instance"), &win::CloseHandle);
  // CreateMutexA returns a valid handle even when the name exists, so only the last error tells
  // the two cases apart. The mutex is never waited on: its mere existence marks the running
  // receiver.
  if (instance == nullptr || win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "LvoxRcvr.exe: another receiver is running\n");
    return kExitNoInterface;
  }

  // Channels are 16-bit numbers, so a larger registry value is cut: 70000 becomes 65535.
  const std::uint32_t end_channel =
      std::min<std::uint32_t>(ReadNumberItem(ConfigItem::PLEndChannelScan, 99), 65535);
  // The registry item wins over the settings file, whose value is only the fallback.
  const std::uint32_t min_disk_space_mb =
      ReadNumberItem(ConfigItem::PLMinDiskSpace, settings.min_disk_space_mb);

  auto engine = std::make_unique<lvsim::CReceiverEngine>(settings, end_channel, min_disk_space_mb);
  const char* reason = nullptr;
  unsigned long status = 0;
  if (!engine->Ready(&reason, &status)) {
    std::fprintf(stderr, "LvoxRcvr.exe: %s (status 0x%lx)\n", reason, status);
    return kExitNoInterface;
  }
  g_engine = engine.get();
  if (g_end_requested) engine->RequestShutdown();
  engine->Start();

  // The delay is a wait on the close event, so a request to end cuts it short. The event is manual
  // reset, so one set before Start is still seen here.
  if (settings.listen_delay_ms != 0 &&
      win::WaitForSingleObject(engine->CloseRequested(), settings.listen_delay_ms) !=
          win::WAIT_TIMEOUT) {
    engine->Shutdown();
    g_engine = nullptr;
    return 0;
  }
  if (!ServeInterface(settings, engine.get())) {
    engine->Shutdown();
    g_engine = nullptr;
    return kExitNoInterface;
  }
  engine->OnListening();

  win::WaitForSingleObject(engine->CloseRequested(), win::INFINITE);
  // The interface still listens during the shutdown and the delay after it, so commands can reach
  // the engine until the listening stops below.
  engine->Shutdown();
  if (settings.close_delay_ms != 0) win::Sleep(settings.close_delay_ms);
  // The endpoint is free before the controller hears of the close, so that a receiver it starts
  // next can listen at once.
  if (win::RpcMgmtStopServerListening(nullptr) == win::RPC_S_OK) win::RpcMgmtWaitServerListen();
  // The last argument waits for running calls to complete; only then may the engine they run on be
  // destroyed.
  win::RpcServerUnregisterIf(plm::ServerInterface(), nullptr, 1);
  // So is the receiver's place: the controller may start the next one as soon as it hears of the
  // close, and that one must find neither this engine's status channels nor the instance mutex.
  g_engine = nullptr;
  engine.reset();
  instance.reset();
  SignalClosed();
  return 0;
}
