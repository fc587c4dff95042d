#include "platform/process/process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/file/path.h"
#include "platform/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/process/command_line.h"
#include "platform/process/program_lookup.h"
#include "platform/win_error_posix.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace platform {
namespace {

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// What we know of one process. Every handle to the process, and the reaper while the process runs,
// share one record, so that a handle kept by anyone learns the exit code the reaper collected.
struct ProcessRecord {
  pid_t pid = 0;
  bool child = false;  // ours to reap

  std::mutex mutex;  // guards the descriptors and the termination request
  int pidfd = -1;
  int proc_dir = -1;  // /proc/<pid> of a process that is not our child
  bool terminate_requested = false;
  win::DWORD terminate_code = 0;

  std::atomic<win::DWORD> exit_code{win::STILL_ACTIVE};
  std::atomic<std::uint32_t> ended{0};  // the wait word: 0 while running, 1 once ended

  ~ProcessRecord();
};

class ProcessObject final : public KernelObject {
 public:
  ProcessObject(std::shared_ptr<ProcessRecord> record, bool main_thread)
      : record_(std::move(record)), main_thread_(main_thread) {}

  ObjectKind Kind() const override { return ObjectKind::kProcess; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override {
    return {&record_->ended, record_->ended.load(std::memory_order_acquire), FutexScope::kPrivate};
  }
  // An ended process stays signalled for every waiter.
  win::DWORD TryAcquire() override {
    return record_->ended.load(std::memory_order_acquire) != 0 ? win::WAIT_OBJECT_0
                                                               : win::WAIT_TIMEOUT;
  }

  const std::shared_ptr<ProcessRecord>& record() const { return record_; }
  bool main_thread() const { return main_thread_; }

 private:
  std::shared_ptr<ProcessRecord> record_;
  bool main_thread_;
};

// The exit code of a waitid/waitpid-style outcome.
win::DWORD ExitCodeOf(int code, int status) {
  if (code == CLD_EXITED) return static_cast<win::DWORD>(status);
  return static_cast<win::DWORD>(128 + status);  // killed or dumped by signal `status`
}

// The exit status of a process that is not ours, read while it waits for its parent; nullopt when
// the parent has collected it already or we may not read it.
std::optional<win::DWORD> ReadForeignExitCode(int proc_dir) {
  if (proc_dir < 0) return std::nullopt;
  int fd = openat(proc_dir, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return std::nullopt;
  buffer[n] = '\0';
  // "pid (comm) state f4 f5 ..."; comm may hold anything, so fields count from the last ')'.
  char* field = strrchr(buffer, ')');
  if (field == nullptr) return std::nullopt;
  ++field;
  std::vector<std::string> fields;
  char* save = nullptr;
  for (char* token = strtok_r(field, " \n", &save); token != nullptr;
       token = strtok_r(nullptr, " \n", &save)) {
    fields.emplace_back(token);
  }
  // fields[0] is field 3 (the state); the exit status is field 52.
  constexpr std::size_t kExitStatusIndex = 52 - 3;
  if (fields.size() <= kExitStatusIndex || fields[0] != "Z") return std::nullopt;
  int status = std::atoi(fields[kExitStatusIndex].c_str());
  if (WIFEXITED(status)) return static_cast<win::DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<win::DWORD>(128 + WTERMSIG(status));
  return std::nullopt;
}

// One thread that watches the pidfd of every process we have a record of. It reaps our children the
// moment they end, so that none is left a zombie, and posts each exit code to its record.
class Reaper {
 public:
  static Reaper& Instance() {
    // Never destroyed: the thread runs until the process ends.
    static Reaper* reaper = new Reaper;
    return *reaper;
  }

  bool Ready() const { return epoll_fd_ >= 0; }

  // Watches the record's pidfd: a child's record is kept until the child has been reaped; a record
  // of another process only while someone holds it, so that opening a long-lived process again and
  // again costs nothing once its handles are closed. False (errno set) when it cannot be watched.
  bool Watch(const std::shared_ptr<ProcessRecord>& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = record->pidfd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, record->pidfd, &event) != 0) return false;
    Entry& entry = watched_[record->pidfd];
    if (record->child) {
      entry.strong = record;
      children_[record->pid] = record;
    } else {
      entry.weak = record;
    }
    return true;
  }

  // Called by a record that goes away while its process runs, before it closes the pidfd.
  void Forget(int pidfd) {
    std::lock_guard<std::mutex> lock(mutex_);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
    watched_.erase(pidfd);
  }

  // A live record of a child of ours with this id (running, or ended while someone holds it).
  std::shared_ptr<ProcessRecord> FindChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end()) return nullptr;
    std::shared_ptr<ProcessRecord> record = it->second.lock();
    if (!record) children_.erase(it);
    return record;
  }

 private:
  struct Entry {
    std::shared_ptr<ProcessRecord> strong;
    std::weak_ptr<ProcessRecord> weak;
  };

  Reaper() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd_ < 0) {
      perror("lumivox: process reaper: epoll_create1");
      return;
    }
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event events[16];
    for (;;) {
      int n = epoll_wait(epoll_fd_, events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        perror("lumivox: process reaper: epoll_wait");
        return;
      }
      for (int i = 0; i < n; ++i) Ended(events[i].data.fd);
    }
  }

  static bool Readable(int fd) {
    pollfd poll_fd{fd, POLLIN, 0};
    return poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & (POLLIN | POLLHUP)) != 0;
  }

  void Ended(int pidfd) {
    std::shared_ptr<ProcessRecord> record;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = watched_.find(pidfd);
      if (it == watched_.end()) return;
      record = it->second.strong ? it->second.strong : it->second.weak.lock();
      // Nobody holds it: the record is going away and forgets itself. An event from an earlier
      // round may also name a descriptor number that a new record reuses: it counts only when the
      // process behind the descriptor has really ended.
      if (!record || !Readable(pidfd)) return;
      watched_.erase(it);
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
      // Forget dead children nobody holds, so that the map does not grow.
      for (auto child = children_.begin(); child != children_.end();) {
        child = child->second.expired() ? children_.erase(child) : std::next(child);
      }
    }

    std::lock_guard<std::mutex> lock(record->mutex);
    std::optional<win::DWORD> code;
    bool killed_by_us = false;
    if (record->child) {
      siginfo_t info{};
      if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                 WEXITED | WNOHANG) == 0 &&
          info.si_pid != 0) {
        code = ExitCodeOf(info.si_code, info.si_status);
        killed_by_us = info.si_code == CLD_KILLED && info.si_status == SIGKILL;
      }
    } else {
      code = ReadForeignExitCode(record->proc_dir);
      killed_by_us = true;  // any end after our SIGKILL is the termination we asked for
    }
    if (record->terminate_requested && killed_by_us) code = record->terminate_code;
    close(record->pidfd);
    record->pidfd = -1;
    if (record->proc_dir >= 0) {
      close(record->proc_dir);
      record->proc_dir = -1;
    }
    record->exit_code.store(code.value_or(win::kUnknownExitCode), std::memory_order_release);
    record->ended.store(1, std::memory_order_release);
    FutexWake(record->ended, INT_MAX, FutexScope::kPrivate);
  }

  int epoll_fd_ = -1;
  std::mutex mutex_;
  std::unordered_map<int, Entry> watched_;
  std::unordered_map<pid_t, std::weak_ptr<ProcessRecord>> children_;
};

ProcessRecord::~ProcessRecord() {
  if (pidfd >= 0) {
    if (!child) Reaper::Instance().Forget(pidfd);
    close(pidfd);
  }
  if (proc_dir >= 0) close(proc_dir);
}

// A program that is busy being written cannot run: on Windows that is a bad image, not a denied file.
win::DWORD SpawnError(int error) {
  return error == ETXTBSY ? win::ERROR_BAD_EXE_FORMAT : Win32ErrorFromErrno(error);
}

// "A=1\0B=2\0\0" as an environ-style vector.
std::vector<std::string> EnvironmentBlock(const char* block) {
  std::vector<std::string> entries;
  while (*block != '\0') {
    entries.emplace_back(block);
    block += entries.back().size() + 1;
  }
  return entries;
}

class SpawnSettings {
 public:
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // The child starts clean: default signal dispositions, nothing blocked, no descriptors of ours
  // beyond the standard three.
  int Prepare(const std::string* directory) {
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int rc = posix_spawnattr_setsigdefault(&attributes_, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &none);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (rc == 0 && directory != nullptr) {
      rc = posix_spawn_file_actions_addchdir_np(&actions_, directory->c_str());
    }
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

std::vector<char*> PointerVector(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ProcessObject* LookupProcess(win::HANDLE handle, std::shared_ptr<KernelObject>& holder) {
  holder = LookupHandle(handle);
  if (!holder) return nullptr;  // LookupHandle set ERROR_INVALID_HANDLE
  if (holder->Kind() != ObjectKind::kProcess) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<ProcessObject*>(holder.get());
}

}  // namespace
}  // namespace platform

namespace win {

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES,
                    LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                    LPCSTR current_directory, LPSTARTUPINFOA,
                    LPPROCESS_INFORMATION process_information) {
  using namespace platform;
  if (process_information == nullptr ||
      (application_name == nullptr && (command_line == nullptr || command_line[0] == '\0'))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((creation_flags & CREATE_SUSPENDED) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }

  std::vector<std::string> argv;
  ProgramLookupResult program;
  const ProgramSearch where = CurrentProgramSearch();
  if (application_name != nullptr) {
    argv = SplitCommandLine(command_line != nullptr ? command_line : "");
    if (argv.empty()) argv.emplace_back(application_name);
    program = FindProgram(application_name, false, where);
  } else {
    // The first reading that names a program wins; the error is the first reading's.
    for (const CommandLineReading& reading : CommandLineReadings(command_line)) {
      ProgramLookupResult found = FindProgram(reading.program, true, where);
      if (program.error == ERROR_SUCCESS) program.error = found.error;
      if (found.path.empty()) continue;
      program.path = found.path;
      argv.push_back(reading.program);
      argv.insert(argv.end(), reading.arguments.begin(), reading.arguments.end());
      break;
    }
  }
  if (program.path.empty()) {
    SetLastError(program.error != ERROR_SUCCESS ? program.error : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  std::string directory;
  if (current_directory != nullptr) {
    directory = ResolvePath(current_directory);
    if (!IsDirectory(directory)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  Reaper& reaper = Reaper::Instance();
  if (!reaper.Ready()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  SpawnSettings settings;
  int rc = settings.Prepare(current_directory != nullptr ? &directory : nullptr);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return FALSE;
  }
  std::vector<std::string> environment_strings;
  std::vector<char*> environment_pointers;
  char** child_environment = environ;
  if (environment != nullptr) {
    environment_strings = EnvironmentBlock(static_cast<const char*>(environment));
    environment_pointers = PointerVector(environment_strings);
    child_environment = environment_pointers.data();
  }
  std::vector<char*> argv_pointers = PointerVector(argv);

  pid_t pid = 0;
  rc = posix_spawn(&pid, program.path.c_str(), settings.actions(), settings.attributes(),
                   argv_pointers.data(), child_environment);
  if (rc != 0) {
    SetLastError(SpawnError(rc));
    return FALSE;
  }

  // The child cannot vanish before this: it stays a zombie until we reap it.
  auto record = std::make_shared<ProcessRecord>();
  record->pid = pid;
  record->child = true;
  record->pidfd = PidfdOpen(pid);
  if (record->pidfd < 0 || !reaper.Watch(record)) {
    // Without a pidfd we cannot watch it; collect it ourselves rather than leave a zombie.
    int error = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastError(SpawnError(error));
    return FALSE;
  }

  process_information->hProcess = InsertHandle(std::make_shared<ProcessObject>(record, false));
  process_information->hThread = InsertHandle(std::make_shared<ProcessObject>(record, true));
  process_information->dwProcessId = static_cast<DWORD>(pid);
  process_information->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
  using namespace platform;
  pid_t pid = static_cast<pid_t>(process_id);
  if (process_id == 0 || pid < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Reaper& reaper = Reaper::Instance();
  if (!reaper.Ready()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::shared_ptr<ProcessRecord> record = reaper.FindChild(pid);
  if (!record) {
    record = std::make_shared<ProcessRecord>();
    record->pid = pid;
    record->pidfd = PidfdOpen(pid);
    if (record->pidfd < 0) {
      SetLastError(errno == EPERM || errno == EACCES ? ERROR_ACCESS_DENIED
                                                     : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // /proc/<pid> stays bound to this process even if the id is reused, so its exit status can be
    // read there without mistaking another process for it. The signal 0 proves that the directory
    // was opened while our pidfd's process still existed.
    std::string proc_path = "/proc/" + std::to_string(pid);
    record->proc_dir = open(proc_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The kernel shows the exit status only to those who may trace the process; to others it
    // shows 0, which would read as success.
    struct stat owner {};
    bool may_read = record->proc_dir >= 0 && fstat(record->proc_dir, &owner) == 0 &&
                    (geteuid() == 0 || owner.st_uid == geteuid());
    if (record->proc_dir >= 0 && (!may_read || PidfdSendSignal(record->pidfd, 0) != 0)) {
      close(record->proc_dir);
      record->proc_dir = -1;
    }
    if (!reaper.Watch(record)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(std::make_shared<ProcessObject>(record, false));
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  std::shared_ptr<platform::KernelObject> holder;
  platform::ProcessObject* object = platform::LookupProcess(process, holder);
  if (object == nullptr) return FALSE;
  if (object->main_thread()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exit_code = object->record()->exit_code.load(std::memory_order_acquire);
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  std::shared_ptr<platform::KernelObject> holder;
  platform::ProcessObject* object = platform::LookupProcess(process, holder);
  if (object == nullptr) return FALSE;
  platform::ProcessRecord& record = *object->record();
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.pidfd < 0 || record.ended.load(std::memory_order_acquire) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!record.terminate_requested) {
    record.terminate_requested = true;
    record.terminate_code = exit_code;
  }
  if (platform::PidfdSendSignal(record.pidfd, SIGKILL) != 0) {
    // ESRCH: it has ended on its own and only waits for the reaper; it keeps its own exit code.
    record.terminate_requested = false;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

DWORD GetProcessId(HANDLE process) {
  std::shared_ptr<platform::KernelObject> holder;
  platform::ProcessObject* object = platform::LookupProcess(process, holder);
  if (object == nullptr) return 0;
  return static_cast<DWORD>(object->record()->pid);
}

}  // namespace win
