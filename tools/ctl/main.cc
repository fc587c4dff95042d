// lumivoxctl: see ctl_tool.h and `lumivoxctl --help`.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/standard_options.h"
#include "tools/ctl/ctl_tool.h"

namespace {

// Lines from the notification thread and the main thread must not interleave.
class TerminalOutput : public lvctl::CtlOutput {
 public:
  void Line(const std::string& text) override { Write(stdout, text); }
  void Error(const std::string& text) override { Write(stderr, text); }

 private:
  // The lock covers the text, the newline and the flush, so a line comes out whole. Flushing at
  // once makes notifications show up immediately even when the output goes to a pipe.
  void Write(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
  std::mutex mutex_;
};

// The console handler takes no context argument, so it finds the stop event here. Null means that
// nothing waits for an interrupt.
std::atomic<win::HANDLE> g_stop{nullptr};

win::BOOL OnConsoleControl(win::DWORD) {
  win::HANDLE stop = g_stop.load();
  // Returning FALSE passes the interrupt on to the next handler, which by default ends the
  // process.
  if (stop == nullptr) return win::FALSE;
  win::SetEvent(stop);
  return win::TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "lumivoxctl", lvctl::Usage())) return 0;
  TerminalOutput output;
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool watching = !args.empty() && args[0] == "watch";
  win::HANDLE stop = nullptr;
  if (watching) {
    // Only `watch` waits for an interrupt; every other command ends by itself.
    stop = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    if (stop == nullptr) {
      output.Error("lumivoxctl: no event to wait on (error " + std::to_string(win::GetLastError()) +
                   ")");
      return lvctl::kExitFailed;
    }
    g_stop.store(stop);
    win::SetConsoleCtrlHandler(&OnConsoleControl, win::TRUE);
  }
  const int result = lvctl::RunCtl(args, output, stop);
  if (stop != nullptr) {
    win::SetConsoleCtrlHandler(&OnConsoleControl, win::FALSE);
    g_stop.store(nullptr);
    win::CloseHandle(stop);
  }
  return result;
}
