// The headless backend: nothing is drawn; every window, box, menu and icon lives only in the
// framework's records, which the control socket shows and drives.
#include <cstdio>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/futex.h"
#include "platform/ui/tray_host.h"
#include "platform/ui/ui_core.h"

namespace platform::ui {
namespace {

class HeadlessBackend : public Backend {
 public:
  const char* Name() const override { return "headless"; }

  // The control socket's "taskbar" command plays the desktop's tray host coming and going.
  bool TrayAvailable() override { return TrayHostPresent(); }

  void Wake() override {}  // the loop sleeps on the queue word, which every post changes

  void WaitForWork(std::optional<std::uint64_t> deadline_ms, std::uint32_t seen) override {
    Core& core = TheCore();
    FutexWaiter waiters[2] = {{&core.queue_word, seen, FutexScope::kPrivate}, {}};
    std::size_t count = 1;
    if (const std::atomic<std::uint32_t>* clock = ClockChangeWord()) {
      waiters[count++] = {clock, clock->load(), FutexScope::kPrivate};
    }
    std::optional<std::int64_t> timeout;
    if (deadline_ms) {
      std::uint64_t now = ClockNowMs();
      if (now >= *deadline_ms) return;
      timeout = RealTimeoutNs(*deadline_ms - now);
    }
    FutexWaitAny(std::span<const FutexWaiter>(waiters, count), timeout);
  }
};

class ConsoleBackend : public HeadlessBackend {
 public:
  explicit ConsoleBackend(std::string program) : program_(std::move(program)) {}
  const char* Name() const override { return "console"; }

  std::optional<int> AnswerBoxItself(const std::string& caption, const std::string& text,
                                     win::UINT type) override {
    std::fprintf(stderr, "%s: %s: %s\n", program_.c_str(), caption.c_str(), text.c_str());
    std::fflush(stderr);
    return BoxButtons(type).front().result;
  }

 private:
  std::string program_;
};

}  // namespace

std::unique_ptr<Backend> MakeHeadlessBackend() {
  return std::make_unique<HeadlessBackend>();
}

std::unique_ptr<Backend> MakeConsoleBackend(const std::string& program) {
  return std::make_unique<ConsoleBackend>(program);
}

}  // namespace platform::ui
