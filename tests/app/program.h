// The program lumivox-tray started as a process of its own, with the test's runtime directory and
// registry, and reached through its control socket.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "tests/support/test_support.h"

namespace lvtest {

class TrayProcess {
 public:
  // Starts lumivox-tray with `args`; `env` entries ("NAME=value") are added to ours; its standard
  // output goes to the file `output` when one is named.
  explicit TrayProcess(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}, const std::string& output = "") {
    std::string program = ProgramDir() + "/lumivox-tray";
    pid_ = fork();
    if (pid_ == 0) {
      if (!output.empty()) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 1);
      }
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TrayProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  TrayProcess(const TrayProcess&) = delete;
  TrayProcess& operator=(const TrayProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The control socket, once the program has opened it (it does so before anything else).
  std::optional<platform::ui::HeadlessClient> Connect() {
    std::string path = platform::ui::ControlSocketPathFor(pid_);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && !Ended()) {
      if (auto client = platform::ui::HeadlessClient::Connect(path)) return client;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Waits at most `seconds` for the end: its exit status as Wait gives it, or none while it runs.
  std::optional<int> WaitAtMost(int seconds) {
    Eventually([&] { return Ended(); }, seconds);
    return status_;
  }

  // Waits for the end; the exit status as a shell reports it (128 + N after signal N).
  int Wait() {
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return *status_;
  }

  int Signal(int number) {
    kill(pid_, number);
    return Wait();
  }

 private:
  bool Ended() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace lvtest
