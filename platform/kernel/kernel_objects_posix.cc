#include "platform/kernel/kernel_objects.h"

#include <errno.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/handle_table_posix.h"
#include "platform/kernel/object_file_posix.h"

namespace platform::kernel_internal {
namespace {

using win::DWORD;

// The state of every kind lives in its ObjectFile's header; the classes only give it behaviour.
class StoredObject : public KernelObject {
 public:
  explicit StoredObject(std::shared_ptr<ObjectFile> file) : file_(std::move(file)) {}

 protected:
  ObjectHeader* header() const { return file_->header(); }
  FutexScope scope() const { return file_->scope(); }
  std::shared_ptr<ObjectFile> file_;
};

class EventObject final : public StoredObject {
 public:
  using StoredObject::StoredObject;
  ObjectKind Kind() const override { return ObjectKind::kEvent; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override {
    return {&header()->signalled, header()->signalled.load(std::memory_order_acquire), scope()};
  }
  DWORD TryAcquire() override {
    std::atomic<std::uint32_t>& signalled = header()->signalled;
    if (header()->manual_reset != 0) {
      return signalled.load(std::memory_order_acquire) != 0 ? win::WAIT_OBJECT_0 : win::WAIT_TIMEOUT;
    }
    std::uint32_t expected = 1;
    // An auto-reset event goes to exactly one waiter: the one whose exchange takes it.
    return signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)
               ? win::WAIT_OBJECT_0
               : win::WAIT_TIMEOUT;
  }

  void Set() {
    if (header()->signalled.exchange(1, std::memory_order_acq_rel) == 0) {
      // Every sleeper looks: a manual-reset event releases them all; of an auto-reset event's
      // waiters one takes the signal and the others sleep again. Waking only one would lose the
      // signal when that one is a wait-any that takes another of its objects instead.
      FutexWake(header()->signalled, INT32_MAX, scope());
    }
  }
  void Reset() { header()->signalled.store(0, std::memory_order_release); }
};

class SemaphoreObject final : public StoredObject {
 public:
  using StoredObject::StoredObject;
  ObjectKind Kind() const override { return ObjectKind::kSemaphore; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override {
    return {&header()->count, header()->count.load(std::memory_order_acquire), scope()};
  }
  DWORD TryAcquire() override {
    std::atomic<std::uint32_t>& count = header()->count;
    std::uint32_t current = count.load(std::memory_order_acquire);
    while (current != 0) {
      if (count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
        return win::WAIT_OBJECT_0;
      }
    }
    return win::WAIT_TIMEOUT;
  }

  DWORD Release(win::LONG release_count, win::LONG* previous) {
    std::atomic<std::uint32_t>& count = header()->count;
    auto maximum = static_cast<std::uint32_t>(header()->maximum);
    std::uint32_t current = count.load(std::memory_order_acquire);
    do {
      if (static_cast<std::uint64_t>(current) + static_cast<std::uint64_t>(release_count) > maximum) {
        return win::ERROR_TOO_MANY_POSTS;
      }
    } while (!count.compare_exchange_weak(current, current + static_cast<std::uint32_t>(release_count),
                                          std::memory_order_acq_rel));
    if (previous != nullptr) *previous = static_cast<win::LONG>(current);
    FutexWake(count, INT32_MAX, scope());
    return win::ERROR_SUCCESS;
  }
};

// The mutexes the calling thread owns, by the mapping it acquired them through. When a thread ends
// owning some, the next waiter must get WAIT_ABANDONED: the exit hook releases them with that mark.
// (When the whole process dies, the kernel's robust-list walk does the same through EOWNERDEAD.)
// Held as a small array: taking and releasing a mutex is the common case and must stay cheap; the
// order does not matter.
struct OwnedMutexes {
  static constexpr unsigned kCapacity = 16;
  ObjectFile* files[kCapacity];
  unsigned count = 0;
  std::vector<ObjectFile*> more;  // beyond kCapacity at once

  void Add(ObjectFile* file) {
    if (count < kCapacity) {
      files[count++] = file;
    } else {
      more.push_back(file);
    }
  }
  // The entry for `file`, else for another mapping of the same mutex; null if there is none.
  ObjectFile** Find(const ObjectFile* file) {
    for (unsigned i = count; i-- > 0;) {
      if (files[i] == file) return &files[i];
    }
    for (ObjectFile*& entry : more) {
      if (entry == file) return &entry;
    }
    for (unsigned i = count; i-- > 0;) {
      if (SameObject(files[i], file)) return &files[i];
    }
    for (ObjectFile*& entry : more) {
      if (SameObject(entry, file)) return &entry;
    }
    return nullptr;
  }
  void Remove(ObjectFile** entry) {
    ObjectFile** last = more.empty() ? &files[count - 1] : &more.back();
    *entry = *last;
    if (more.empty()) {
      --count;
    } else {
      more.pop_back();
    }
  }
  template <typename Visit>
  void ForEach(Visit visit) {
    for (unsigned i = 0; i < count; ++i) visit(files[i]);
    for (ObjectFile* file : more) visit(file);
  }

 private:
  static bool SameObject(const ObjectFile* a, const ObjectFile* b) {
    return !a->path().empty() && a->path() == b->path();
  }
};
thread_local OwnedMutexes* t_owned __attribute__((tls_model("initial-exec"))) = nullptr;

// A mapping whose handle was closed while a thread of this process owned the mutex through it: glibc
// keeps the owned mutex linked in that thread's robust list, so the mapping stays until the thread
// releases it or ends.
std::mutex& PinMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<std::shared_ptr<ObjectFile>>& PinnedFiles() {
  static auto* files = new std::vector<std::shared_ptr<ObjectFile>>();
  return *files;
}

// Takes `file` out of the pinned mappings, if it is there (under PinMutex).
std::shared_ptr<ObjectFile> Unpin(ObjectFile* file) {
  std::vector<std::shared_ptr<ObjectFile>>& pinned = PinnedFiles();
  for (auto it = pinned.begin(); it != pinned.end(); ++it) {
    if (it->get() == file) {
      std::shared_ptr<ObjectFile> found = std::move(*it);
      pinned.erase(it);
      return found;
    }
  }
  return nullptr;
}

void AbandonAtThreadExit(ObjectHeader* header) {
  header->abandoned.store(1, std::memory_order_release);
  while (pthread_mutex_unlock(&header->mutex) == 0) {
  }
}

struct OwnedMutexesExit {
  ~OwnedMutexesExit() {
    if (t_owned == nullptr) return;
    std::vector<std::shared_ptr<ObjectFile>> unpinned;  // closed after the lock
    {
      std::lock_guard<std::mutex> guard(PinMutex());
      t_owned->ForEach([&](ObjectFile* file) {
        AbandonAtThreadExit(file->header());
        file->owned_here.store(false, std::memory_order_release);
        if (auto found = Unpin(file)) unpinned.push_back(std::move(found));
      });
    }
    delete t_owned;
    t_owned = nullptr;
  }
};
thread_local OwnedMutexesExit t_owned_exit;

OwnedMutexes& Owned() {
  if (t_owned == nullptr) {
    t_owned = new OwnedMutexes();
    (void)&t_owned_exit;  // registers the exit hook of this thread
  }
  return *t_owned;
}

class MutexObject final : public StoredObject {
 public:
  using StoredObject::StoredObject;
  ~MutexObject() override {
    std::lock_guard<std::mutex> guard(PinMutex());
    if (file_->owned_here.load(std::memory_order_acquire)) PinnedFiles().push_back(std::move(file_));
  }
  ObjectKind Kind() const override { return ObjectKind::kMutex; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override {
    std::atomic<std::uint32_t>* word = MutexWord(header());
    return {word, word->load(std::memory_order_acquire), scope()};
  }

  DWORD TryAcquire() override {
    pthread_mutex_t* mutex = &header()->mutex;
    int rc = pthread_mutex_trylock(mutex);
    if (rc == 0) {
      // Acquired again by its owner (through this handle or another one): only counted.
      if (mutex->__data.__count != 1) return win::WAIT_OBJECT_0;
      TookOwnership();
      std::atomic<std::uint32_t>& abandoned = header()->abandoned;
      if (abandoned.load(std::memory_order_acquire) != 0 && abandoned.exchange(0) != 0) {
        return win::WAIT_ABANDONED;
      }
      return win::WAIT_OBJECT_0;
    }
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(mutex);
      header()->abandoned.store(0);
      TookOwnership();
      return win::WAIT_ABANDONED;
    }
    if (rc == EAGAIN) return win::WAIT_FAILED;  // the recursion count is exhausted
    return win::WAIT_TIMEOUT;
  }

  void BeforeSleep(FutexWaiter* waiter) override {
    header()->sleepers.fetch_add(1, std::memory_order_acq_rel);
    // glibc's unlock and the kernel's dead-owner handling wake a sleeper only when the waiters bit
    // is set; if the word changed meanwhile, the sleep returns at once and the waiter looks again.
    std::uint32_t seen = waiter->expected;
    if ((seen & kMutexTidMask) != 0 && (seen & kMutexWaitersBit) == 0 &&
        MutexWord(header())->compare_exchange_strong(seen, seen | kMutexWaitersBit)) {
      waiter->expected = seen | kMutexWaitersBit;
    }
  }
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_acq_rel); }
  void LeftWaitWithoutIt() override {
    if ((MutexWord(header())->load() & kMutexTidMask) == 0) {
      FutexWake(*MutexWord(header()), 1, scope());
    }
  }

  DWORD Release() {
    if (t_owned == nullptr) return win::ERROR_NOT_OWNER;
    // Usually acquired through this very handle; else through another handle of the same mutex.
    ObjectFile** entry = t_owned->Find(file_.get());
    if (entry == nullptr) return win::ERROR_NOT_OWNER;
    ObjectFile* via = *entry;
    if (via == file_.get()) {
      // This handle is in use by us, so its mapping stays for the whole call.
      return UnlockOwned(via, entry) ? win::ERROR_SUCCESS : win::ERROR_NOT_OWNER;
    }
    std::shared_ptr<ObjectFile> unpinned;  // closed after the lock
    std::lock_guard<std::mutex> guard(PinMutex());
    bool released = UnlockOwned(via, entry);
    if (!via->owned_here.load()) unpinned = Unpin(via);
    return released ? win::ERROR_SUCCESS : win::ERROR_NOT_OWNER;
  }

 private:
  // The last release of the owner ends the ownership through `via`.
  static bool UnlockOwned(ObjectFile* via, ObjectFile** entry) {
    pthread_mutex_t* mutex = &via->header()->mutex;
    if (mutex->__data.__count == 1) {
      via->owned_here.store(false, std::memory_order_release);
      t_owned->Remove(entry);
    }
    return pthread_mutex_unlock(mutex) == 0;
  }

  void TookOwnership() {
    // Another thread went to sleep on this mutex: our own release must wake it.
    if (header()->sleepers.load(std::memory_order_acquire) != 0) {
      MutexWord(header())->fetch_or(kMutexWaitersBit);
    }
    file_->owned_here.store(true, std::memory_order_release);
    Owned().Add(file_.get());
  }
};

class SectionObject final : public StoredObject {
 public:
  using StoredObject::StoredObject;
  ObjectKind Kind() const override { return ObjectKind::kSection; }
  const std::shared_ptr<ObjectFile>& file() const { return file_; }
  std::uint64_t size() const { return header()->section_size; }
  bool read_only() const { return header()->page_protection == win::PAGE_READONLY; }
};

// A view keeps its section (and so the object's name) alive after the handle is closed, as on
// Windows.
class ViewTable {
 public:
  void Add(void* base, std::size_t length, std::shared_ptr<ObjectFile> file) {
    std::lock_guard<std::mutex> guard(mutex_);
    views_[base] = View{length, std::move(file)};
  }
  bool Remove(const void* base) {
    std::shared_ptr<ObjectFile> file;  // released outside the lock
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = views_.find(base);
      if (it == views_.end()) return false;
      munmap(const_cast<void*>(base), it->second.length);
      file = std::move(it->second.file);
      views_.erase(it);
    }
    return true;
  }

 private:
  struct View {
    std::size_t length;
    std::shared_ptr<ObjectFile> file;
  };
  std::mutex mutex_;
  std::map<const void*, View> views_;
};

ViewTable& TheViews() {
  static ViewTable* views = new ViewTable();  // views may outlive static destruction
  return *views;
}

enum class NameForm { kUnnamed, kNamed, kTooLong };

NameForm CheckName(win::LPCSTR name) {
  if (name == nullptr || name[0] == '\0') return NameForm::kUnnamed;
  return std::strlen(name) > kMaxNameLength ? NameForm::kTooLong : NameForm::kNamed;
}

// Create-or-open (`create`) or open-only. Sets the last error and returns null on failure.
template <typename Object>
std::shared_ptr<Object> Obtain(win::LPCSTR name, const CreateParams& params, bool create,
                               bool* existed) {
  std::shared_ptr<ObjectFile> file;
  DWORD error;
  *existed = false;
  switch (CheckName(name)) {
    case NameForm::kTooLong:
      error = win::ERROR_FILENAME_EXCED_RANGE;
      break;
    case NameForm::kUnnamed:
      error = create ? ObjectFile::CreateUnnamed(params, &file) : win::ERROR_INVALID_PARAMETER;
      break;
    default:
      error = ObjectFile::OpenNamed(name, params, create, &file, existed);
      break;
  }
  if (error != win::ERROR_SUCCESS) {
    win::SetLastError(error);
    return nullptr;
  }
  return std::make_shared<Object>(std::move(file));
}

// Creates report whether the object existed; opens leave the last error as it was on success.
win::HANDLE Publish(std::shared_ptr<KernelObject> object, bool create, bool existed) {
  win::HANDLE handle = InsertHandle(std::move(object));
  if (create) win::SetLastError(existed ? win::ERROR_ALREADY_EXISTS : win::ERROR_SUCCESS);
  return handle;
}

template <typename Object>
std::shared_ptr<Object> LookupKind(win::HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object == nullptr) return nullptr;
  if (object->Kind() != kind) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<Object>(std::move(object));
}

template <typename Object>
Object* UseKind(const platform::handle_internal::FastUse& use, ObjectKind kind) {
  KernelObject* object = use.get();
  if (object == nullptr) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->Kind() != kind) {
    win::SetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<Object*>(object);
}

win::BOOL Fail(DWORD error) {
  win::SetLastError(error);
  return win::FALSE;
}

constexpr std::size_t kMaxWaitWords = win::MAXIMUM_WAIT_OBJECTS + 1;  // + the fake clock's word

// Wait-any over `count` waitable objects. Each round reads every word, then tries the objects in
// order (so the lowest signalled index wins), then sleeps on all words at once until one changes.
DWORD WaitAny(KernelObject* const* objects, std::size_t count, DWORD milliseconds) {
  const bool timed = milliseconds != win::INFINITE;
  const std::uint64_t deadline = timed ? ClockNowMs() + milliseconds : 0;
  std::array<FutexWaiter, kMaxWaitWords> waiters;
  bool slept = false;
  DWORD result = win::WAIT_TIMEOUT;
  std::size_t taken = count;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) waiters[i] = objects[i]->WaitWord();
    const std::atomic<std::uint32_t>* clock_word = timed ? ClockChangeWord() : nullptr;
    std::uint32_t clock_seen = clock_word != nullptr ? clock_word->load() : 0;
    for (std::size_t i = 0; i < count && taken == count; ++i) {
      DWORD attempt = objects[i]->TryAcquire();
      if (attempt == win::WAIT_TIMEOUT) continue;
      if (attempt == win::WAIT_FAILED) {
        win::SetLastError(win::ERROR_MUTANT_LIMIT_EXCEEDED);
        result = win::WAIT_FAILED;
      } else {
        result = attempt + static_cast<DWORD>(i);
      }
      taken = i;
    }
    if (taken != count) break;

    std::optional<std::int64_t> timeout_ns;
    if (timed) {
      std::uint64_t now = ClockNowMs();
      if (milliseconds == 0 || now >= deadline) break;
      timeout_ns = RealTimeoutNs(deadline - now);
    }
    std::size_t words = count;
    if (clock_word != nullptr) waiters[words++] = {clock_word, clock_seen, FutexScope::kPrivate};
    for (std::size_t i = 0; i < count; ++i) objects[i]->BeforeSleep(&waiters[i]);
    slept = true;
    if (words == 1) {
      FutexWait(*waiters[0].word, waiters[0].expected, waiters[0].scope, timeout_ns);
    } else {
      FutexWaitAny(std::span<const FutexWaiter>(waiters.data(), words), timeout_ns);
    }
    for (std::size_t i = 0; i < count; ++i) objects[i]->AfterSleep();
  }
  if (slept) {
    for (std::size_t i = 0; i < count; ++i) {
      if (i != taken) objects[i]->LeftWaitWithoutIt();
    }
  }
  return result;
}

}  // namespace
}  // namespace platform::kernel_internal

namespace win {

using platform::KernelObject;
using platform::ObjectKind;
using platform::handle_internal::FastUse;
using namespace platform::kernel_internal;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  CreateParams params{.kind = ObjectKind::kEvent};
  params.manual_reset = manual_reset != FALSE;
  params.initial_state = initial_state != FALSE;
  bool existed;
  auto event = Obtain<EventObject>(name, params, true, &existed);
  return event ? Publish(std::move(event), true, existed) : nullptr;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  bool existed;
  auto event = Obtain<EventObject>(name, CreateParams{.kind = ObjectKind::kEvent}, false, &existed);
  return event ? Publish(std::move(event), false, existed) : nullptr;
}

BOOL SetEvent(HANDLE handle) {
  FastUse use(handle);
  auto* event = UseKind<EventObject>(use, ObjectKind::kEvent);
  if (event == nullptr) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  FastUse use(handle);
  auto* event = UseKind<EventObject>(use, ObjectKind::kEvent);
  if (event == nullptr) return FALSE;
  event->Reset();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  bool existed;
  auto mutex = Obtain<MutexObject>(name, CreateParams{.kind = ObjectKind::kMutex}, true, &existed);
  if (mutex == nullptr) return nullptr;
  // Only the creator of a new mutex becomes its owner; opening an existing one never does.
  if (initial_owner != FALSE && !existed) mutex->TryAcquire();
  return Publish(std::move(mutex), true, existed);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
  bool existed;
  auto mutex = Obtain<MutexObject>(name, CreateParams{.kind = ObjectKind::kMutex}, false, &existed);
  return mutex ? Publish(std::move(mutex), false, existed) : nullptr;
}

BOOL ReleaseMutex(HANDLE handle) {
  FastUse use(handle);
  auto* mutex = UseKind<MutexObject>(use, ObjectKind::kMutex);
  if (mutex == nullptr) return FALSE;
  DWORD error = mutex->Release();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count,
                        LPCSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CreateParams params{.kind = ObjectKind::kSemaphore};
  params.initial_count = initial_count;
  params.maximum = maximum_count;
  bool existed;
  auto semaphore = Obtain<SemaphoreObject>(name, params, true, &existed);
  return semaphore ? Publish(std::move(semaphore), true, existed) : nullptr;
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  bool existed;
  auto semaphore =
      Obtain<SemaphoreObject>(name, CreateParams{.kind = ObjectKind::kSemaphore}, false, &existed);
  return semaphore ? Publish(std::move(semaphore), false, existed) : nullptr;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG release_count, LONG* previous_count) {
  FastUse use(handle);
  auto* semaphore = UseKind<SemaphoreObject>(use, ObjectKind::kSemaphore);
  if (semaphore == nullptr) return FALSE;
  if (release_count <= 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = semaphore->Release(release_count, previous_count);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect,
                          DWORD maximum_size_high, DWORD maximum_size_low, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);  // sections of files do not exist here
    return nullptr;
  }
  DWORD page = protect & 0xff;
  if ((protect & ~(0xffu | SEC_COMMIT)) != 0 ||
      (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uint64_t size = (static_cast<std::uint64_t>(maximum_size_high) << 32) | maximum_size_low;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);  // a section on the paging file needs a size
    return nullptr;
  }
  CreateParams params{.kind = ObjectKind::kSection};
  params.section_size = size;
  params.page_protection = page == PAGE_READONLY ? PAGE_READONLY : PAGE_READWRITE;
  bool existed;
  auto section = Obtain<SectionObject>(name, params, true, &existed);
  return section ? Publish(std::move(section), true, existed) : nullptr;
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  bool existed;
  auto section =
      Obtain<SectionObject>(name, CreateParams{.kind = ObjectKind::kSection}, false, &existed);
  return section ? Publish(std::move(section), false, existed) : nullptr;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low,
                     std::size_t bytes_to_map) {
  auto section = LookupKind<SectionObject>(mapping, ObjectKind::kSection);
  if (section == nullptr) return nullptr;
  constexpr std::uint64_t kAllocationGranularity = 65536;
  std::uint64_t offset = (static_cast<std::uint64_t>(offset_high) << 32) | offset_low;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  std::uint64_t size = section->size();
  std::uint64_t length = bytes_to_map != 0 ? bytes_to_map : (offset < size ? size - offset : 0);
  if (offset >= size || length > size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int protection;
  int flags = MAP_SHARED;
  if (desired_access == FILE_MAP_COPY) {
    protection = PROT_READ | PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if ((desired_access & FILE_MAP_WRITE) != 0) {
    if (section->read_only()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    protection = PROT_READ | PROT_WRITE;
  } else if ((desired_access & FILE_MAP_READ) != 0) {
    protection = PROT_READ;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* base = mmap(nullptr, length, protection, flags, section->file()->fd(),
                    static_cast<off_t>(kHeaderBytes + offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  TheViews().Add(base, length, section->file());
  return base;
}

BOOL UnmapViewOfFile(LPCVOID base_address) {
  return TheViews().Remove(base_address) ? TRUE : Fail(ERROR_INVALID_ADDRESS);
}

BOOL CloseHandle(HANDLE object) {
  // The object goes when the last of its handles, views and waits lets go of it.
  return platform::RemoveHandle(object) ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  {
    // Most waits find the object signalled: they take it without a reference or a deadline.
    FastUse use(handle);
    KernelObject* object = use.get();
    if (object == nullptr || !object->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    DWORD result = object->TryAcquire();
    if (result == WAIT_FAILED) SetLastError(ERROR_MUTANT_LIMIT_EXCEEDED);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  }
  std::shared_ptr<KernelObject> object = platform::LookupHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  KernelObject* raw = object.get();
  return WaitAny(&raw, 1, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                             DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all != FALSE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> held;
  std::array<KernelObject*, MAXIMUM_WAIT_OBJECTS> objects;
  for (DWORD i = 0; i < count; ++i) {
    held[i] = platform::LookupHandle(handles[i]);
    if (held[i] == nullptr) return WAIT_FAILED;
    if (!held[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects[i] = held[i].get();
  }
  return WaitAny(objects.data(), count, milliseconds);
}

}  // namespace win
