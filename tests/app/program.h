// The program lumivox-tray started as a process of its own, with the test's runtime directory and
// registry, and reached through its control socket.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {

class TrayProcess {
 public:
  // Starts lumivox-tray with `args`; `env` entries ("NAME=value") are added to ours; its standard
  // output goes to the file `output` when one is named, with `errors_too` its standard error too.
  explicit TrayProcess(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, const std::string& output = "",
                       bool errors_too = false)
      : process_(Arguments(args), Options(env, output, errors_too)) {}

  pid_t pid() const { return process_.pid(); }

  // The control socket, once the program has opened it (it does so before anything else).
  std::optional<platform::ui::HeadlessClient> Connect() {
    std::string path = platform::ui::ControlSocketPathFor(pid());
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && process_.Running()) {
      if (auto client = platform::ui::HeadlessClient::Connect(path)) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Waits at most `seconds` for the end: its exit status as Wait gives it, or none while it runs.
  std::optional<int> WaitAtMost(int seconds) {
    return process_.WaitAtMost(std::chrono::seconds(seconds));
  }

  // Waits for the end; the exit status as a shell reports it (128 + N after signal N).
  int Wait() { return process_.Wait(); }

  int Signal(int number) {
    process_.Signal(number);
    return Wait();
  }

 private:
  static std::vector<std::string> Arguments(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ProgramDir() + "/lumivox-tray"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  static ChildOptions Options(const std::vector<std::string>& env, const std::string& output,
                              bool errors_too) {
    ChildOptions options;
    options.env = env;
    options.output_file = output;
    options.errors_too = errors_too;
    return options;
  }

  ChildProcess process_;
};

}  // namespace lvtest
