#include "tests/support/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LV_SANITIZED 1
#endif
#endif
#ifdef LV_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

#include "tests/support/child_process_internal.h"

extern char** environ;

namespace lvtest {
namespace {

// The groups of the children that have not been collected yet, by the number of their group. A
// signal handler reads it, so it is a fixed array of lock-free slots; a collected child's slot is
// freed before the child is collected, as its number may then go to another process.
std::array<std::atomic<pid_t>, 256> g_live_groups{};
// The process whose children the slots name: a forked child, before its exec, shares its
// parent's handlers and must not kill its parent's other children.
std::atomic<pid_t> g_owner{0};

using child_process_internal::Report;

void Forget(pid_t group) {
  for (std::atomic<pid_t>& slot : g_live_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void OnFatalSignal(int signal_number) {
  KillEveryChildGroup();
  raise(signal_number);  // the handler was reset to the default: the process ends as it would have
}

void OnTimeOutNear(int) {
  static constexpr char kMessage[] =
      "child_process: the test's time is nearly out; the groups of its children are killed\n";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  KillEveryChildGroup();
}

void KillEveryChildGroupAtExit() {
  KillEveryChildGroup();
}

// Takes the signals that end the test process without its destructors, where no one else has:
// code under test that handles a signal itself keeps its handler.
void InstallLastGuards() {
  g_owner.store(getpid());
  atexit(KillEveryChildGroupAtExit);
  for (int signal_number :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
#ifdef LV_SANITIZED
  __sanitizer_set_death_callback(KillEveryChildGroup);
#endif
}

void Remember(pid_t group) {
  static std::once_flag installed;
  std::call_once(installed, InstallLastGuards);
  for (std::atomic<pid_t>& slot : g_live_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, group)) return;
  }
  Report("more children at once than child_process keeps track of");
}

// The shell's view of a waitpid status.
int ShellStatus(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The program `name` names: itself when it holds a slash, else the first executable of that name in
// PATH (looked up here, as the child may not allocate what execvp would).
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t end = std::min(dirs.find(':'), dirs.size());
    std::string candidate = std::string(dirs.substr(0, end)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs.remove_prefix(std::min(end + 1, dirs.size()));
  }
  return name;
}

// The test's environment with `changes` made.
std::vector<char*> Environment(const std::vector<std::string>& changes) {
  auto changes_name = [&](std::string_view name) {
    return std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      return change.compare(0, name.size(), name) == 0 &&
             (change.size() == name.size() || change[name.size()] == '=');
    });
  };
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changes_name(std::string_view(*entry, strcspn(*entry, "="))))
      environment.push_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos)
      environment.push_back(const_cast<char*>(change.data()));
  }
  environment.push_back(nullptr);
  return environment;
}

// Puts the child in a group of its own and ties it to the test process. Only calls that allocate
// nothing: the test process has threads, whose locks the child may have inherited taken.
void BecomeGroupOfItsOwn(pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the test died before the tie was made
}

// A program starts as the platform's CreateProcessA starts one: with the default handling of every
// signal and none blocked, whatever the forking thread of the test ignores or blocks, so that the
// SIGTERM a test sends ends the program as it would end it elsewhere.
void StartWithDefaultSignals() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void KillEveryChildGroup() {
  if (getpid() != g_owner.load()) return;
  for (std::atomic<pid_t>& slot : g_live_groups) {
    const pid_t group = slot.load();
    if (group > 0) kill(-group, SIGKILL);
  }
}

void KillChildrenBeforeTimeOut() {
  const char* timeout = getenv("LUMIVOX_TEST_TIMEOUT");
  const int seconds = timeout != nullptr ? atoi(timeout) : 0;
  if (seconds <= 0) return;
  struct sigaction action {};
  action.sa_handler = OnTimeOutNear;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(static_cast<unsigned>(std::max(1, seconds - 5)));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return;
  name_ = argv[0];
  // Everything the child needs is made here, before the fork.
  const std::string program = ProgramPath(argv[0]);
  std::vector<char*> arguments;
  arguments.push_back(
      const_cast<char*>(options.shown_name.empty() ? program.c_str() : options.shown_name.c_str()));
  for (std::size_t i = 1; i < argv.size(); ++i)
    arguments.push_back(const_cast<char*>(argv[i].c_str()));
  arguments.push_back(nullptr);
  const std::vector<char*> environment = Environment(options.env);
  int input = options.stdin_fd;
  int output = options.stdout_fd;
  int errors = options.stderr_fd;
  int opened_input = -1;
  int opened_output = -1;
  if (options.no_input) input = opened_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!options.output_file.empty()) {
    opened_output =
        open(options.output_file.c_str(),
             O_WRONLY | O_CREAT | O_CLOEXEC | (options.appends ? O_APPEND : O_TRUNC), 0600);
    if (opened_output < 0) Report("cannot open " + options.output_file);
    output = opened_output;
    if (options.errors_too) errors = opened_output;
  }
  const char* working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    BecomeGroupOfItsOwn(parent);
    StartWithDefaultSignals();
    if (input >= 0) dup2(input, STDIN_FILENO);
    if (output >= 0) dup2(output, STDOUT_FILENO);
    if (errors >= 0) dup2(errors, STDERR_FILENO);
    if (working_dir != nullptr && chdir(working_dir) != 0) _exit(126);
    execve(program.c_str(), arguments.data(), environment.data());
    _exit(127);
  }
  if (opened_input >= 0) close(opened_input);
  if (opened_output >= 0) close(opened_output);
  if (pid_ <= 0) {
    Report("cannot start " + name_);
    return;
  }
  // Made here as well: a kill of the group may come before the child has run.
  setpgid(pid_, pid_);
  Remember(pid_);
}

ChildProcess ChildProcess::Fork(const std::function<int()>& body) {
  ChildProcess child;
  child.name_ = "a forked child";
  const pid_t parent = getpid();
  child.pid_ = fork();
  if (child.pid_ == 0) {
    BecomeGroupOfItsOwn(parent);
    int code = 125;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);  // the test's own exit handlers are its parent's business
  }
  if (child.pid_ <= 0) {
    Report("cannot fork");
  } else {
    setpgid(child.pid_, child.pid_);
    Remember(child.pid_);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : name_(std::move(other.name_)), pid_(other.pid_), raw_status_(other.raw_status_) {
  other.pid_ = -1;
}

ChildProcess::~ChildProcess() {
  KillGroup();
}

bool ChildProcess::Collect(bool block) {
  if (raw_status_) return true;
  if (pid_ <= 0) return false;
  // Seen ended but left uncollected, so that its group's number is still its own while the slot is
  // freed.
  siginfo_t info{};
  const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  int seen;
  while ((seen = waitid(P_PID, static_cast<id_t>(pid_), &info, flags)) != 0 && errno == EINTR) {
  }
  if (seen == 0 && info.si_pid == 0) return false;
  Forget(pid_);
  int status = 255 << 8;  // collected by someone else: an exit code that no program here gives
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  raw_status_ = status;
  return true;
}

std::optional<int> ChildProcess::WaitAtMost(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  while (!Collect(false)) {
    if (pid_ <= 0 || std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return ShellStatus(*raw_status_);
}

int ChildProcess::Wait(std::chrono::seconds limit) {
  if (std::optional<int> status = WaitAtMost(limit)) return *status;
  if (pid_ <= 0) return 127;
  Report(name_ + " (process " + std::to_string(pid_) + ") still ran after " +
         std::to_string(limit.count()) + " s; it is killed with its group");
  KillGroup();
  return ShellStatus(*raw_status_);
}

bool ChildProcess::Running() {
  return pid_ > 0 && !Collect(false);
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !raw_status_) kill(pid_, signal_number);
}

void ChildProcess::KillGroup() {
  if (pid_ <= 0 || raw_status_) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);  // in case it has left its group
  Collect(true);
}

}  // namespace lvtest
