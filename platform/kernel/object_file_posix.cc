#include "platform/kernel/object_file_posix.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <sstream>

#include "platform/runtime_dir.h"

namespace platform::kernel_internal {
namespace {

constexpr std::size_t kMaxPlainFileName = 200;

win::DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return win::ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return win::ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return win::ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return win::ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EFBIG: return win::ERROR_NOT_ENOUGH_MEMORY;  // the paging file is full
    case EINVAL: return win::ERROR_INVALID_PARAMETER;
    default: return win::ERROR_INVALID_FUNCTION;
  }
}

int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The exclusive lock on the namespace, held across each create, open and close. A process that dies
// holding it releases it with its descriptor.
class NamespaceLock {
 public:
  explicit NamespaceLock(int directory) {
    fd_ = openat(directory, ".lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    if (FlockRetrying(fd_, LOCK_EX) != 0) {
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~NamespaceLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Whether `file_name` (in the objects directory) is an object's file rather than the lock.
bool IsObjectFileName(const std::string& file_name) {
  return file_name.rfind("o-", 0) == 0 || file_name.rfind("h-", 0) == 0;
}

// Removes the file if no living process holds it (the remains of processes that were killed). Under
// the namespace lock, so that no object is being made or opened meanwhile.
void RemoveIfDead(int directory, const std::string& file_name) {
  int fd = openat(directory, file_name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(directory, file_name.c_str(), 0);
  close(fd);
}

// A listing of the objects directory through its descriptor. It reads through an open file of its
// own (which the listing owns): a duplicate would share its reading position with every other
// listing.
DIR* ListObjectsDirectory(int directory) {
  int listed = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return nullptr;
  DIR* listing = fdopendir(listed);
  if (listing == nullptr) close(listed);
  return listing;
}

// The files of objects whose holders were all killed keep their memory (a section's whole size, on
// a memory file system) until something removes them. Every create and open looks at a few files of
// the namespace, going round the directory from where this process left off, so that they go
// without anyone naming them again, at a bounded cost per call. Under the namespace lock.
class DeadObjectSweep {
 public:
  static constexpr int kFilesPerCall = 4;

  void Step(int directory, const std::string& own_file_name) {
    std::lock_guard<std::mutex> guard(mutex_);
    struct stat status {};
    if (fstat(directory, &status) != 0) return;
    if (listing_ != nullptr && (status.st_dev != device_ || status.st_ino != inode_)) {
      closedir(listing_);  // another runtime directory (tests change it within one process)
      listing_ = nullptr;
    }
    if (listing_ == nullptr) {
      listing_ = ListObjectsDirectory(directory);
      if (listing_ == nullptr) return;
      device_ = status.st_dev;
      inode_ = status.st_ino;
    }
    bool rewound = false;
    for (int examined = 0; examined < kFilesPerCall;) {
      dirent* entry = readdir(listing_);
      if (entry == nullptr) {
        if (rewound) return;  // nothing (more) to look at
        rewinddir(listing_);
        rewound = true;
        continue;
      }
      const std::string file_name = entry->d_name;
      if (!IsObjectFileName(file_name)) continue;
      ++examined;
      if (file_name != own_file_name) RemoveIfDead(directory, file_name);
    }
  }

 private:
  std::mutex mutex_;
  DIR* listing_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

DeadObjectSweep& TheSweep() {
  static DeadObjectSweep* sweep = new DeadObjectSweep();  // used until the process ends
  return *sweep;
}

// The objects directory: its descriptor, through which everything in it is reached, and its path,
// which names an object's file in messages and tells two mappings of one object apart.
bool ObjectsDirectory(int* fd, std::string* directory) {
  *fd = RuntimeSubdirectoryFd("objects");
  return *fd >= 0 && RuntimeSubdirectory("objects", directory);
}

bool IsPlainNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

std::uint64_t Fnv1a(const std::string& text, std::uint64_t basis) {
  std::uint64_t hash = basis;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void* MapShared(int fd, std::size_t length, off_t offset) {
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  return address == MAP_FAILED ? nullptr : address;
}

// Whether the header of an existing file is a complete object (its creator finished under the
// namespace lock, so anything else is a damaged file).
bool HeaderIsSound(const ObjectHeader* header, off_t file_size) {
  if (header->magic != kObjectMagic) return false;
  if (header->name_length > kMaxNameLength) return false;
  if (header->kind > static_cast<std::uint32_t>(ObjectKind::kSection)) return false;
  if (header->kind == static_cast<std::uint32_t>(ObjectKind::kSection) &&
      static_cast<std::uint64_t>(file_size) < kHeaderBytes + header->section_size) {
    return false;
  }
  return true;
}

// Every opening of a named object also holds a write lock of its own open file description on one
// byte of the file, far beyond its end: a byte of its own, the lowest free one, taken under the
// namespace lock. The kernel drops such an OFD lock when the description is closed, also when its
// process dies however it died, so the locked bytes are the living openings, which a few probes
// with F_OFD_GETLK count without reading the kernel's table of every lock (/proc/locks, whose
// production costs a millisecond). Record locks and flocks do not meet, so the holders' flocks
// stay as they are.
constexpr off_t kOpeningSlotBase = off_t{1} << 62;
constexpr off_t kOpeningSlots = off_t{1} << 24;

struct flock OpeningSlotLock(short type, off_t first_slot, off_t slots) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kOpeningSlotBase + first_slot;
  lock.l_len = slots;
  return lock;
}

// Locks the lowest free slot for `fd`'s description; -1 when none could be taken.
off_t TakeOpeningSlot(int fd) {
  for (off_t slot = 0; slot < kOpeningSlots;) {
    struct flock lock = OpeningSlotLock(F_WRLCK, slot, 1);
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return slot;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) return -1;
    ++slot;
  }
  return -1;
}

constexpr std::uint32_t kTagPidBits = 22;
constexpr std::uint32_t kTagPidMask = (1u << kTagPidBits) - 1;

// The state letter and start time (clock ticks since boot) of a process, from /proc/<pid>/stat;
// false when there is no such process.
bool ReadProcessStat(int pid, char* state, unsigned long long* start_ticks) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // "pid (command) state ..." where the command may hold anything, parentheses included.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) return false;
  unsigned long long ticks = 0;
  // After the command: state (field 3) ... start time (field 22).
  if (std::sscanf(
          rest + 1,
          " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", state,
          &ticks) != 2) {
    return false;
  }
  *start_ticks = ticks;
  return true;
}

std::uint32_t TagOf(int pid, unsigned long long start_ticks) {
  return (static_cast<std::uint32_t>(pid) & kTagPidMask) |
         static_cast<std::uint32_t>(start_ticks & 0x3ff) << kTagPidBits;
}

void ForgetOwnTagInChild() {
  g_own_process_tag.store(0, std::memory_order_relaxed);
}

}  // namespace

std::atomic<std::uint32_t> g_own_process_tag{0};

std::uint32_t LookUpOwnProcessTag() {
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, ForgetOwnTagInChild) == 0;
  (void)fork_handled;
  const int pid = static_cast<int>(getpid());
  char state = 0;
  unsigned long long start_ticks = 0;
  ReadProcessStat(pid, &state, &start_ticks);
  const std::uint32_t tag = TagOf(pid, start_ticks);
  g_own_process_tag.store(tag, std::memory_order_relaxed);
  return tag;
}

namespace {

// Whether the process of `tag` has ended, from /proc: no such process, a zombie, or a later process
// that got the id.
bool ProcessOfTagLooksGone(std::uint32_t tag) {
  const int pid = static_cast<int>(tag & kTagPidMask);
  char state = 0;
  unsigned long long start_ticks = 0;
  if (!ReadProcessStat(pid, &state, &start_ticks)) return true;
  return state == 'Z' || state == 'X' || TagOf(pid, start_ticks) != tag;
}

// Waiters ask again and again about the few processes that hold the units they wait for, a try of
// 0 ms included, so a look must cost little. Each taker is looked up once through /proc and then
// kept as a pidfd, which the kernel makes readable when the process ends (a zombie included): a
// look is one poll. The pidfd refers to the process that had the id when it was opened, which the
// start time read after the open shows to be the taker. A few are kept, the oldest going first.
class EndedProcesses {
 public:
  bool IsGone(std::uint32_t tag) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (Watched& watched : watched_) {
      if (watched.pidfd < 0 || watched.tag != tag) continue;
      if (!HasEnded(watched.pidfd)) return false;
      close(watched.pidfd);
      watched = Watched{};
      return true;
    }
    const int pidfd =
        static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(tag & kTagPidMask), 0));
    if (pidfd < 0 && errno == ESRCH) return true;
    if (ProcessOfTagLooksGone(tag)) {
      if (pidfd >= 0) close(pidfd);
      return true;
    }
    // Without pidfds (an old kernel, or out of descriptors) every look goes through /proc.
    if (pidfd < 0) return false;
    Watched& slot = watched_[next_];
    next_ = (next_ + 1) % watched_.size();
    if (slot.pidfd >= 0) close(slot.pidfd);
    slot = Watched{tag, pidfd};
    return false;
  }

 private:
  struct Watched {
    std::uint32_t tag = 0;
    int pidfd = -1;
  };

  static bool HasEnded(int pidfd) {
    pollfd watch{pidfd, POLLIN, 0};
    int rc;
    do {
      rc = poll(&watch, 1, 0);
    } while (rc < 0 && errno == EINTR);
    return rc == 1 && (watch.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }

  std::mutex mutex_;
  std::array<Watched, 4> watched_{};
  std::size_t next_ = 0;
};

}  // namespace

bool ProcessTagIsGone(std::uint32_t tag) {
  if (tag == OwnProcessTag()) return false;
  static EndedProcesses* ended = new EndedProcesses();  // used until the process ends
  return ended->IsGone(tag);
}

std::string EncodeObjectName(const std::string& name) {
  std::string encoded = "o-";
  for (char c : name) {
    if (IsPlainNameCharacter(c)) {
      encoded += c;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
      encoded += escape;
    }
  }
  if (encoded.size() <= kMaxPlainFileName) return encoded;
  // Too long for a file name: a digest of the name, which the header holds in full and every open
  // compares.
  char digest[40];
  std::snprintf(digest, sizeof digest, "h-%016llx%016llx",
                static_cast<unsigned long long>(Fnv1a(name, 0xcbf29ce484222325ull)),
                static_cast<unsigned long long>(Fnv1a(name, 0x84222325cbf29ce4ull)));
  return digest;
}

void InitializeHeader(ObjectHeader* header, const std::string& name, const CreateParams& params,
                      bool process_shared) {
  std::memset(static_cast<void*>(header), 0, sizeof *header);
  header->kind = static_cast<std::uint32_t>(params.kind);
  header->name_length = static_cast<std::uint32_t>(name.size());
  std::memcpy(header->name, name.data(), name.size());
  header->section_size = params.section_size;
  header->page_protection = params.page_protection;
  header->manual_reset = params.manual_reset ? 1 : 0;
  header->signalled.store(params.initial_state ? 1 : 0);
  const bool creator_holds =
      params.kind == ObjectKind::kSemaphore && params.maximum == 1 && params.initial_count == 0;
  header->count_and_taker.store(CountAndTaker(static_cast<std::uint32_t>(params.initial_count),
                                              creator_holds ? OwnProcessTag() : 0));
  header->maximum = params.maximum;
  if (params.kind == ObjectKind::kMutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attributes, process_shared ? PTHREAD_PROCESS_SHARED
                                                             : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&header->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  header->magic = kObjectMagic;
}

win::DWORD ObjectFile::OpenNamed(const std::string& name, const CreateParams& params, bool create,
                                 std::shared_ptr<ObjectFile>* out, bool* existed) {
  int directory_fd = -1;
  std::string directory;
  if (!ObjectsDirectory(&directory_fd, &directory)) return win::ERROR_PATH_NOT_FOUND;
  const std::string file_name = EncodeObjectName(name);
  const std::string path = directory + "/" + file_name;
  NamespaceLock lock(directory_fd);
  if (!lock.held()) return ErrorFromErrno(lock.error());
  TheSweep().Step(directory_fd, file_name);

  std::shared_ptr<ObjectFile> file(new ObjectFile());
  file->directory_fd_ = directory_fd;
  file->file_name_ = file_name;
  file->scope_ = FutexScope::kShared;
  // Until it is handed out, the file is closed without the close protocol: we hold the namespace
  // lock already, and `remove` says whether the file is a fresh one of ours.
  auto fail = [&](win::DWORD error, bool remove) {
    if (remove) unlinkat(directory_fd, file_name.c_str(), 0);
    return error;
  };
  file->fd_ = openat(directory_fd, file_name.c_str(),
                     O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (file->fd_ < 0) return fail(ErrorFromErrno(errno), false);

  bool fresh = FlockRetrying(file->fd_, LOCK_EX | LOCK_NB) == 0;
  // Without holders the file is the remains of processes that died holding it: the object is gone.
  if (fresh && !create) return fail(win::ERROR_FILE_NOT_FOUND, true);
  if (fresh) {
    // A new object, or a name whose holders all died: start afresh, zero-filled.
    std::uint64_t total = kHeaderBytes + params.section_size;
    // Only the remains of dead holders need emptying. A truncation to zero is not free: ext4 marks
    // the file as being replaced and writes its pages out when it is closed, which made a named
    // object's create and close cost a disk flush wherever the runtime directory lies on ext4.
    struct stat remains {};
    if (fstat(file->fd_, &remains) != 0) return fail(ErrorFromErrno(errno), true);
    if (remains.st_size != 0 && ftruncate(file->fd_, 0) != 0) {
      return fail(ErrorFromErrno(errno), true);
    }
    if (params.kind == ObjectKind::kSection) {
      // Reserve the memory now, as a committed section does, rather than fault on first touch.
      int rc = posix_fallocate(file->fd_, 0, static_cast<off_t>(total));
      if (rc != 0) return fail(ErrorFromErrno(rc), true);
    } else if (ftruncate(file->fd_, static_cast<off_t>(total)) != 0) {
      return fail(ErrorFromErrno(errno), true);
    }
    void* header = MapShared(file->fd_, kHeaderBytes, 0);
    if (header == nullptr) return fail(ErrorFromErrno(errno), true);
    file->header_ = static_cast<ObjectHeader*>(header);
    file->header_mapped_ = true;
    InitializeHeader(file->header_, name, params, true);
    // No other process takes a lock on the file while we hold the namespace lock, so turning the
    // exclusive lock into a shared one cannot let a half-made object be seen.
    if (FlockRetrying(file->fd_, LOCK_SH) != 0) return fail(ErrorFromErrno(errno), true);
    *existed = false;
  } else {
    if (FlockRetrying(file->fd_, LOCK_SH) != 0) return fail(ErrorFromErrno(errno), false);
    struct stat status {};
    if (fstat(file->fd_, &status) != 0) return fail(ErrorFromErrno(errno), false);
    if (status.st_size < static_cast<off_t>(kHeaderBytes)) return fail(win::ERROR_INVALID_HANDLE, false);
    void* header = MapShared(file->fd_, kHeaderBytes, 0);
    if (header == nullptr) return fail(ErrorFromErrno(errno), false);
    file->header_ = static_cast<ObjectHeader*>(header);
    file->header_mapped_ = true;
    const ObjectHeader* existing = file->header_;
    if (!HeaderIsSound(existing, status.st_size) || existing->name_length != name.size() ||
        std::memcmp(existing->name, name.data(), name.size()) != 0) {
      return fail(win::ERROR_INVALID_HANDLE, false);
    }
    // One namespace for all kinds: a name taken by another kind cannot be opened as this one.
    if (existing->kind != static_cast<std::uint32_t>(params.kind)) {
      return fail(win::ERROR_INVALID_HANDLE, false);
    }
    *existed = true;
  }
  // Without a slot (OFD locks refused) the object works; only its openings cannot be counted.
  file->opening_slot_ = TakeOpeningSlot(file->fd_);
  file->path_ = path;
  *out = std::move(file);
  return win::ERROR_SUCCESS;
}

win::DWORD ObjectFile::CreateUnnamed(const CreateParams& params, std::shared_ptr<ObjectFile>* out) {
  std::shared_ptr<ObjectFile> file(new ObjectFile());
  if (params.kind == ObjectKind::kSection) {
    // Several views of one section must show the same bytes, so its memory is a memory file.
    file->fd_ = memfd_create("lumivox-section", MFD_CLOEXEC);
    if (file->fd_ < 0) return ErrorFromErrno(errno);
    std::uint64_t total = kHeaderBytes + params.section_size;
    if (ftruncate(file->fd_, static_cast<off_t>(total)) != 0) return ErrorFromErrno(errno);
    int rc = posix_fallocate(file->fd_, 0, static_cast<off_t>(total));
    if (rc != 0) return ErrorFromErrno(rc);
  }
  file->header_ = static_cast<ObjectHeader*>(
      ::operator new(sizeof(ObjectHeader), std::align_val_t{alignof(ObjectHeader)}, std::nothrow));
  if (file->header_ == nullptr) return win::ERROR_NOT_ENOUGH_MEMORY;
  file->scope_ = FutexScope::kPrivate;
  InitializeHeader(file->header_, std::string(), params, false);
  *out = std::move(file);
  return win::ERROR_SUCCESS;
}

ObjectFile::~ObjectFile() {
  if (header_ != nullptr) {
    if (header_mapped_) {
      munmap(header_, kHeaderBytes);
    } else {
      if (header_->kind == static_cast<std::uint32_t>(ObjectKind::kMutex)) {
        pthread_mutex_destroy(&header_->mutex);
      }
      ::operator delete(header_, std::align_val_t{alignof(ObjectHeader)});
    }
  }
  if (fd_ < 0) return;
  if (!path_.empty()) {
    NamespaceLock lock(directory_fd_);
    // The last holder frees the name. Without the namespace lock (it could not be taken) the file
    // stays; the next create finds no holder and starts afresh, so nothing stale is ever opened.
    if (lock.held() && FlockRetrying(fd_, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(directory_fd_, file_name_.c_str(), 0);
    }
    close(fd_);
    return;
  }
  close(fd_);
}

namespace {

struct LockHolder {
  unsigned major;
  unsigned minor;
  unsigned long long inode;
  int pid;
};

// The flock holders of every file, from /proc/locks ("1: FLOCK ADVISORY READ 1234 00:1a:567 0 EOF").
std::vector<LockHolder> ReadFlockHolders() {
  std::vector<LockHolder> holders;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, type, advisory, mode, device;
    int pid = 0;
    fields >> id >> type;
    if (type == "->") continue;  // a blocked request, not a holder
    fields >> advisory >> mode >> pid >> device;
    if (type != "FLOCK" || !fields) continue;
    LockHolder holder{};
    holder.pid = pid;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &holder.major, &holder.minor, &holder.inode) == 3) {
      holders.push_back(holder);
    }
  }
  return holders;
}

}  // namespace

win::DWORD CountLiveOpenings(const ObjectFile& file, std::uint32_t* count, std::uint32_t enough) {
  if (file.path().empty()) return win::ERROR_INVALID_HANDLE;
  if (file.opening_slot() < 0) return win::ERROR_NOT_SUPPORTED;
  // A probe finds one lock of another description (never one of its own); each found splits what
  // is left to look at in two. Each probe is a call into the kernel: a caller that needs only
  // `enough` is spared the ones after it has them, and the last empty probes with them.
  std::vector<std::pair<off_t, off_t>> unexplored{{0, kOpeningSlots}};  // [first, end)
  std::uint32_t others = 0;
  while (!unexplored.empty() && others + 1 < enough) {
    const auto [first, end] = unexplored.back();
    unexplored.pop_back();
    if (first >= end) continue;
    struct flock probe = OpeningSlotLock(F_WRLCK, first, end - first);
    if (fcntl(file.fd(), F_OFD_GETLK, &probe) != 0) {
      if (errno != EINTR) return ErrorFromErrno(errno);
      unexplored.emplace_back(first, end);
      continue;
    }
    if (probe.l_type == F_UNLCK) continue;
    ++others;
    const off_t held = std::max(probe.l_start - kOpeningSlotBase, first);
    const off_t held_end = probe.l_len == 0 ? end : std::min(held + probe.l_len, end);
    unexplored.emplace_back(first, held);
    unexplored.emplace_back(held_end, end);
  }
  *count = others + 1;
  return win::ERROR_SUCCESS;
}

win::DWORD SnapshotObjects(std::vector<ObjectSnapshot>* out) {
  out->clear();
  int directory_fd = -1;
  std::string directory;
  if (!ObjectsDirectory(&directory_fd, &directory)) return win::ERROR_PATH_NOT_FOUND;
  NamespaceLock lock(directory_fd);
  if (!lock.held()) return ErrorFromErrno(lock.error());
  DIR* listing = ListObjectsDirectory(directory_fd);
  if (listing == nullptr) return ErrorFromErrno(errno);
  std::vector<std::string> files;
  while (dirent* entry = readdir(listing)) {
    std::string file_name = entry->d_name;
    if (IsObjectFileName(file_name)) files.push_back(file_name);
  }
  closedir(listing);
  std::vector<LockHolder> holders = ReadFlockHolders();

  for (const std::string& file_name : files) {
    int fd = openat(directory_fd, file_name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(directory_fd, file_name.c_str(),
               0);  // no live holder: the remains of killed processes
      close(fd);
      continue;
    }
    struct stat status {};
    void* mapped = nullptr;
    if (fstat(fd, &status) == 0 && status.st_size >= static_cast<off_t>(kHeaderBytes)) {
      mapped = mmap(nullptr, kHeaderBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (mapped == MAP_FAILED) mapped = nullptr;
    }
    close(fd);
    if (mapped == nullptr) continue;
    const auto* header = static_cast<const ObjectHeader*>(mapped);
    if (HeaderIsSound(header, status.st_size)) {
      ObjectSnapshot snapshot{};
      snapshot.name.assign(header->name, header->name_length);
      snapshot.kind = static_cast<ObjectKind>(header->kind);
      snapshot.section_size = header->section_size;
      snapshot.manual_reset = header->manual_reset != 0;
      snapshot.signalled = header->signalled.load() != 0;
      snapshot.count = CountOf(header->count_and_taker.load());
      snapshot.maximum = header->maximum;
      if (snapshot.kind == ObjectKind::kMutex) {
        std::uint32_t word = MutexWord(const_cast<ObjectHeader*>(header))->load();
        snapshot.owner_tid = word & kMutexTidMask;
        snapshot.abandoned = (word & kMutexOwnerDiedBit) != 0 || header->abandoned.load() != 0;
      }
      std::set<int> pids;
      for (const LockHolder& holder : holders) {
        if (holder.inode == status.st_ino && holder.major == major(status.st_dev) &&
            holder.minor == minor(status.st_dev)) {
          pids.insert(holder.pid);
        }
      }
      snapshot.holder_pids.assign(pids.begin(), pids.end());
      out->push_back(std::move(snapshot));
    }
    munmap(mapped, kHeaderBytes);
  }
  return win::ERROR_SUCCESS;
}

}  // namespace platform::kernel_internal
