/*
 * Runs each child inside a job object, which stands in for a process group. The constructor
 * prepares the command line, environment and streams, creates the process suspended, puts it in
 * its job and then lets it run. The jobs of live children are kept in one set under a mutex, which
 * the exit handler and the time-out thread go through to terminate them. Collect records the exit
 * status, and the waits, Running and KillGroup all rely on it.
 */
#include "tests/support/child_process.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/child_process_internal.h"

namespace lvtest {
namespace {

// What a signal's default action is on Linux becomes a termination with the shell's code for it.
constexpr int kSigKill = 9;

using child_process_internal::Report;

// The jobs of the children that have not been collected yet.
struct LiveJobs {
  // Needed because the time-out thread walks the set while tests may be adding and removing
  // children.
  std::mutex mutex;
  std::set<HANDLE> jobs;
};

LiveJobs& TheLiveJobs() {
  static LiveJobs* jobs = new LiveJobs;  // outlives the static destructors that may still kill
  return *jobs;
}

void KillEveryChildGroupAtExit() {
  KillEveryChildGroup();
}

void Remember(HANDLE job) {
  static std::once_flag installed;
  std::call_once(installed, [] { std::atexit(KillEveryChildGroupAtExit); });
  LiveJobs& live = TheLiveJobs();
  std::lock_guard lock(live.mutex);
  live.jobs.insert(job);
}

void Forget(HANDLE job) {
  LiveJobs& live = TheLiveJobs();
  std::lock_guard lock(live.mutex);
  live.jobs.erase(job);
}

std::string LastErrorText() {
  return "error " + std::to_string(::GetLastError());
}

// Quoted by the Microsoft C run-time's rules, which the child's main() reads its arguments by.
std::string Quoted(const std::string& argument) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so one backslash and a quote become three backslashes and a quote. Elsewhere they are
    // copied as they are.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

// The program that `name` names: itself when it has a directory, else found along the search
// path with ".exe" added when it has no extension.
std::string ProgramPath(const std::string& name) {
  if (name.find_first_of("/\\:") != std::string::npos) {
    // CreateProcessA adds no extension to the program it is given by path.
    const std::string with_extension = name + ".exe";
    // The search for a dot starts at the last separator, so that a dot in a folder's name does not
    // count: "build.d/helper" has no extension.
    const bool has_extension = name.find('.', name.find_last_of("/\\:")) != std::string::npos;
    return !has_extension && ::GetFileAttributesA(with_extension.c_str()) != INVALID_FILE_ATTRIBUTES
               ? with_extension
               : name;
  }
  char found[MAX_PATH];
  // The result is 0 when nothing is found and the size needed when the buffer is too small; in
  // both cases the name is passed on unchanged.
  const DWORD length = ::SearchPathA(nullptr, name.c_str(), ".exe", sizeof found, found, nullptr);
  return length > 0 && length < sizeof found ? std::string(found, length) : name;
}

// The test's environment block with `changes` made ("NAME=value" sets, "NAME" leaves out).
std::string EnvironmentBlock(const std::vector<std::string>& changes) {
  auto changes_name = [&](const std::string& entry) {
    // The search starts at 1 because Windows keeps entries such as "=C:=C:\work", whose names
    // begin with an equals sign.
    const std::string name = entry.substr(0, entry.find('=', 1));
    return std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
      // Names compare without regard to case, as Windows treats them: a change to "PATH" replaces
      // an inherited "Path". The character after the name must end it, so a change to "LV_AB"
      // leaves "LV_A" alone.
      return ::_strnicmp(change.c_str(), name.c_str(), name.size()) == 0 &&
             (change.size() == name.size() || change[name.size()] == '=');
    });
  };
  std::string block;
  char* strings = ::GetEnvironmentStringsA();
  for (const char* entry = strings; entry != nullptr && *entry != '\0';
       entry += std::strlen(entry) + 1) {
    if (!changes_name(entry)) block.append(entry).push_back('\0');
  }
  if (strings != nullptr) ::FreeEnvironmentStringsA(strings);
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) block.append(change).push_back('\0');
  }
  // An empty string ends the block, after entries that each end in a null character.
  block.push_back('\0');
  return block;
}

// An inheritable copy of a handle, for the child's standard streams; the caller closes it.
HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  // INVALID_HANDLE_VALUE equals the pseudo-handle of the current process, so duplicating it would
  // give the child a handle to the test process.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

HANDLE StreamOf(int fd, DWORD standard) {
  if (fd < 0) return ::GetStdHandle(standard);
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

HANDLE OpenForChild(const char* path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Full sharing lets the test read or delete the file while the child still has it open.
  return ::CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A job that kills its processes when its last handle goes: the test's, when the test ends however.
HANDLE NewGroup() {
  // Without security attributes the handle is not inherited. A child holding a copy would keep its
  // own job open after the test has ended.
  HANDLE job = ::CreateJobObjectA(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

void KillEveryChildGroup() {
  LiveJobs& live = TheLiveJobs();
  // Held during the kills, so that a destructor on another thread waits in Forget and cannot close
  // a handle that is being used here.
  std::lock_guard lock(live.mutex);
  for (HANDLE job : live.jobs) ::TerminateJobObject(job, 128 + kSigKill);
}

void KillChildrenBeforeTimeOut() {
  const char* timeout = std::getenv("LUMIVOX_TEST_TIMEOUT");
  const int seconds = timeout != nullptr ? std::atoi(timeout) : 0;
  if (seconds <= 0) return;
  // A time-out of 60 s kills after 55 s, one of 6 s after 1 s. A wait in progress on the test's
  // thread then returns, as its child has ended.
  std::thread([seconds] {
    ::Sleep(static_cast<DWORD>(std::max(1, seconds - 5)) * 1000);
    std::fputs(
        "child_process: the test's time is nearly out; the groups of its children are killed\n",
        stderr);
    KillEveryChildGroup();
  }).detach();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  // Nothing is started or reported: Started is false and Wait gives 127.
  if (argv.empty()) return;
  name_ = argv[0];
  const std::string program = ProgramPath(argv[0]);
  // The shown name changes only what the child reads as argv[0]; the program to run is passed to
  // CreateProcessA separately.
  std::string command_line = Quoted(options.shown_name.empty() ? program : options.shown_name);
  for (std::size_t i = 1; i < argv.size(); ++i) command_line += " " + Quoted(argv[i]);
  std::string environment = EnvironmentBlock(options.env);

  HANDLE input = InheritableCopy(StreamOf(options.stdin_fd, STD_INPUT_HANDLE));
  HANDLE output = InheritableCopy(StreamOf(options.stdout_fd, STD_OUTPUT_HANDLE));
  HANDLE errors = InheritableCopy(StreamOf(options.stderr_fd, STD_ERROR_HANDLE));
  if (options.no_input) {
    if (input != nullptr) ::CloseHandle(input);
    input = OpenForChild("NUL", GENERIC_READ, OPEN_EXISTING);
  }
  if (!options.output_file.empty()) {
    // Append access without general write access makes every write go to the end of the file,
    // whatever else writes to it.
    HANDLE file = OpenForChild(options.output_file.c_str(),
                               options.appends ? FILE_APPEND_DATA : GENERIC_WRITE,
                               options.appends ? OPEN_ALWAYS : CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) {
      Report("cannot open " + options.output_file + ": " + LastErrorText());
    } else {
      if (output != nullptr) ::CloseHandle(output);
      output = file;
      if (options.errors_too) {
        if (errors != nullptr) ::CloseHandle(errors);
        // A copy of its own, so that the loop below closes each handle once. Both share one file
        // position, so output and errors do not overwrite each other.
        errors = InheritableCopy(file);
      }
    }
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION started{};
  // Suspended, because a process that the child started before it joined the job would lie outside
  // it.
  const BOOL created = ::CreateProcessA(
      program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
      environment.data(), options.working_dir.empty() ? nullptr : options.working_dir.c_str(),
      &startup, &started);
  // Taken before the handles are closed, as those calls may change the last error.
  const std::string start_error = LastErrorText();
  // The child has its own copies by now. If the test kept the write end of a pipe open here, its
  // reader would never see the end of the stream.
  for (HANDLE stream : {input, output, errors}) {
    if (stream != nullptr && stream != INVALID_HANDLE_VALUE) ::CloseHandle(stream);
  }
  if (!created) {
    Report("cannot start " + name_ + ": " + start_error);
    return;
  }
  job_ = NewGroup();
  // A failure here is reported but the child still runs; KillGroup then ends it by its process
  // handle.
  if (job_ == nullptr || !::AssignProcessToJobObject(job_, started.hProcess)) {
    Report("cannot put " + name_ + " in a group of its own: " + LastErrorText());
  }
  if (job_ != nullptr) Remember(job_);
  // While this handle is open the exit code stays readable and the process number is not given to
  // another process.
  process_ = started.hProcess;
  pid_ = static_cast<pid_t>(started.dwProcessId);
  ::ResumeThread(started.hThread);
  ::CloseHandle(started.hThread);
}

ChildProcess ChildProcess::Fork(const std::function<int()>& /*body*/) {
  ChildProcess child;
  child.name_ = "a forked child";
  Report("a forked copy of the test process is Linux's alone");
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(other.pid_),
      raw_status_(other.raw_status_),
      process_(other.process_),
      job_(other.job_) {
  // With null handles the source's destructor does nothing. The job stays in the live set, as its
  // handle is unchanged.
  other.pid_ = -1;
  other.process_ = nullptr;
  other.job_ = nullptr;
}

ChildProcess::~ChildProcess() {
  KillGroup();
  if (job_ != nullptr) {
    // Must come before the handle is closed, or KillEveryChildGroup could use a closed handle or
    // one since given to something else.
    Forget(job_);
    ::CloseHandle(job_);  // kills whatever the child started and left running
  }
  if (process_ != nullptr) ::CloseHandle(process_);
}

bool ChildProcess::Collect(bool block) {
  if (raw_status_) return true;
  if (process_ == nullptr) return false;
  if (::WaitForSingleObject(process_, block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
  DWORD code = 255;  // an exit code that no program here gives
  ::GetExitCodeProcess(process_, &code);
  // This is the plain exit code, with no waitpid encoding to unpack. A crash code turns negative:
  // 0xC0000005 becomes -1073741819.
  raw_status_ = static_cast<int>(code);
  return true;
}

std::optional<int> ChildProcess::WaitAtMost(std::chrono::milliseconds limit) {
  if (process_ == nullptr) return std::nullopt;
  if (!raw_status_) {
    // INFINITE is the largest DWORD, so a longer limit is capped one below it and stays finite; a
    // negative limit becomes 0, a mere look.
    const auto ms = std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1);
    ::WaitForSingleObject(process_, static_cast<DWORD>(std::max<decltype(ms)>(ms, 0)));
  }
  if (!Collect(false)) return std::nullopt;
  return *raw_status_;
}

int ChildProcess::Wait(std::chrono::seconds limit) {
  if (std::optional<int> status = WaitAtMost(limit)) return *status;
  if (process_ == nullptr) return 127;
  Report(name_ + " (process " + std::to_string(pid_) + ") still ran after " +
         std::to_string(limit.count()) + " s; it is killed with its group");
  KillGroup();
  // KillGroup has collected the child, so the status is set: 137, or the child's own code if it
  // ended just before the kill.
  return *raw_status_;
}

bool ChildProcess::Running() {
  return process_ != nullptr && !Collect(false);
}

void ChildProcess::Signal(int signal_number) {
  // The child cannot handle this as it could a signal: SIGTERM ends it at once with 128 + 15 =
  // 143. Other processes in its job go on.
  if (process_ != nullptr && !raw_status_) ::TerminateProcess(process_, 128 + signal_number);
}

void ChildProcess::KillGroup() {
  // Once the child is collected, what it left running is not killed here but when the destructor
  // closes the job.
  if (process_ == nullptr || raw_status_) return;
  if (job_ != nullptr) ::TerminateJobObject(job_, 128 + kSigKill);
  ::TerminateProcess(process_, 128 + kSigKill);  // in case it is in no job of ours
  // Termination finishes asynchronously, so this waits for the real end.
  Collect(true);
}

}  // namespace lvtest
