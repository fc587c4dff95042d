#include "platform/kernel/kernel_objects.h"

#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/futex.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/handle_table_posix.h"
#include "platform/kernel/object_file_posix.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/thread_sanitizer.h"

namespace platform::kernel_internal {
namespace {

using win::DWORD;

// The state of every kind lives in its ObjectFile's header; the classes only give it behaviour.
class StoredObject : public KernelObject {
 public:
  StoredObject(ObjectKind kind, std::shared_ptr<ObjectFile> file)
      : KernelObject(kind), header_(file->header()), file_(std::move(file)) {}

  const ObjectFile& stored_file() const { return *file_; }

 protected:
  // The header is the file's for the file's whole life; kept here to spare the fast paths a load.
  ObjectHeader* header() const { return header_; }
  FutexScope scope() const { return file_->scope(); }

 private:
  ObjectHeader* const header_;

 protected:
  std::shared_ptr<ObjectFile> file_;
};

// Events and semaphores wake only when someone sleeps on them, so that the common signal to nobody
// costs no system call. Their waiters sleep on the object's generation, never on its state: a state
// word can come back to the value a waiter read (a semaphore at 1 taken and given back by another
// process between the waiter's look and its sleep), and a sleep on that value would outlast the
// signal. The protocol:
//   waiter:    read the generation g; TryAcquire; if that failed, count itself in `sleepers`, look
//              at the state once more (and take it instead of sleeping if it is signalled now),
//              then sleep while the generation is still g;
//   signaller: change the state; read `sleepers`; if it is not 0, advance the generation and wake.
// The state change, the count and the two reads are full barriers, and so is the futex's own read
// of the word: either the signaller sees the sleeper (and its advance stops the sleep from
// beginning, or its wake ends it), or the sleeper's second look sees the new state. A signal before
// the waiter read g is one TryAcquire sees, so no signal falls between. A signal to nobody costs
// the state change alone. A sleeper killed while asleep stays counted: the object then wakes
// needlessly, but never misses a sleeper.
FutexWaiter GenerationWord(ObjectHeader* header, FutexScope scope) {
  return {&header->generation, header->generation.load(std::memory_order_acquire), scope};
}

// After a change of state that may signal the object, made by a sequentially consistent
// read-modify-write.
void AnnounceSignal(ObjectHeader* header, FutexScope scope) {
  if (header->sleepers.load(std::memory_order_seq_cst) != 0) {
    header->generation.fetch_add(1, std::memory_order_seq_cst);
    FutexWake(header->generation, INT32_MAX, scope);
  }
}

class EventObject final : public StoredObject {
 public:
  explicit EventObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kEvent, std::move(file)) {}
  ObjectKind Kind() const override { return ObjectKind::kEvent; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override { return GenerationWord(header(), scope()); }
  DWORD TryAcquire() override {
    std::atomic<std::uint32_t>& signalled = header()->signalled;
    if (header()->manual_reset != 0) {
      return signalled.load(std::memory_order_acquire) != 0 ? win::WAIT_OBJECT_0 : win::WAIT_TIMEOUT;
    }
    std::uint32_t expected = 1;
    // An auto-reset event goes to exactly one waiter: the one whose exchange takes it.
    return signalled.compare_exchange_strong(expected, 0, std::memory_order_seq_cst)
               ? win::WAIT_OBJECT_0
               : win::WAIT_TIMEOUT;
  }

  bool BeforeSleep(FutexWaiter* /*waiter*/, HolderWatch* /*watch*/) override {
    header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    return header()->signalled.load(std::memory_order_seq_cst) == 0;
  }
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }

  void Set() {
    // Setting a set event changes nothing a waiter could miss. A look first, so that the common
    // Set of a set event leaves its word unwritten (and shared with the waiters' caches). The fence
    // keeps what the caller wrote before the Set from being seen after the look: of a Set that saw
    // the event set and a waiter that resets or takes it and then looks at that data (both
    // sequentially consistent), one sees the other, as with the exchange below.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (header()->signalled.load(std::memory_order_relaxed) != 0) return;
    if (header()->signalled.exchange(1, std::memory_order_seq_cst) != 0) return;
    // Every sleeper looks: a manual-reset event releases them all; of an auto-reset event's
    // waiters one takes the signal and the others sleep again. Waking only one would lose the
    // signal when that one is a wait-any that takes another of its objects instead.
    AnnounceSignal(header(), scope());
  }
  void Reset() { header()->signalled.store(0, std::memory_order_seq_cst); }
};

// A semaphore of one unit is a lock more often than not, and the process that took its unit may be
// killed before it gives it back. The unit therefore carries its taker (see ObjectHeader), and a
// waiter that finds the unit held by another process looks whether that process still lives; if
// not, it gives the unit back on the dead taker's behalf and goes on. Every wait looks when it
// begins and when its time is up (a wait of 0 ms does both at once); nobody signals a death, so a
// sleeper also looks while the same holding lasts: first after kFirstTakerLookMs, then at twice the
// interval each time up to kLongestTakerLookMs, which bounds how long a dead taker keeps a sleeper
// waiting, while a long holding by a living taker wakes its sleepers only a few times a second.
constexpr std::uint64_t kFirstTakerLookMs = 20;
constexpr std::uint64_t kLongestTakerLookMs = 500;

// Whether this thread's last take of a one-unit semaphore took a unit given back for a dead taker.
// Every such take writes it, so it says nothing of a take before; kept in the static TLS block, so
// that the common take writes it without a call.
constinit thread_local bool t_took_unit_of_dead_holder __attribute__((tls_model("initial-exec"))) =
    false;

class SemaphoreObject final : public StoredObject {
 public:
  explicit SemaphoreObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kSemaphore, std::move(file)) {}
  ObjectKind Kind() const override { return ObjectKind::kSemaphore; }
  bool Waitable() const override { return true; }
  FutexWaiter WaitWord() const override { return GenerationWord(header(), scope()); }
  DWORD TryAcquire() override {
    std::atomic<std::uint64_t>& state = header()->count_and_taker;
    const bool lock = header()->maximum == 1;
    std::uint64_t current;
    if (lock) {
      // A lock: the exchange first, expecting the unit free. The word was most likely written last
      // by the other side's release, on another processor; a load before the exchange would fetch
      // its cache line shared and then again to own it. A failed exchange reads the word as a load
      // would, with the same ordering.
      current = CountAndTaker(1, 0);
      if (state.compare_exchange_strong(current, CountAndTaker(0, OwnProcessTag()),
                                        std::memory_order_acq_rel, std::memory_order_acquire)) {
        t_took_unit_of_dead_holder = false;
        return win::WAIT_OBJECT_0;
      }
    } else {
      current = state.load(std::memory_order_acquire);
    }
    while (CountOf(current) != 0) {
      const std::uint32_t left = CountOf(current) - 1;
      const std::uint32_t taker = left == 0 && lock ? OwnProcessTag() : 0;
      if (state.compare_exchange_weak(current, CountAndTaker(left, taker),
                                      std::memory_order_acq_rel)) {
        // A free unit with a taker beside it was given back for that taker, who died holding it.
        if (lock) t_took_unit_of_dead_holder = TakerOf(current) != 0;
        return win::WAIT_OBJECT_0;
      }
    }
    return win::WAIT_TIMEOUT;
  }
  bool BeforeSleep(FutexWaiter* waiter, HolderWatch* watch) override {
    header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    const std::uint64_t current = header()->count_and_taker.load(std::memory_order_seq_cst);
    if (CountOf(current) != 0) return false;
    return !LookAtTakerWhenDue(current, waiter->expected, watch);
  }
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }
  bool FreedFromDeadHolder() override {
    return GaveBackIfTakerIsGone(header()->count_and_taker.load(std::memory_order_seq_cst));
  }

  // A try of 0 ms: TryAcquire, and if another process holds the unit, a look whether it lives.
  [[gnu::noinline]] DWORD TryAcquireFromTheLiving() {
    for (;;) {
      if (TryAcquire() == win::WAIT_OBJECT_0) return win::WAIT_OBJECT_0;
      if (!FreedFromDeadHolder()) return win::WAIT_TIMEOUT;
    }
  }

  DWORD Release(win::LONG release_count, win::LONG* previous) {
    std::atomic<std::uint64_t>& state = header()->count_and_taker;
    auto maximum = static_cast<std::uint32_t>(header()->maximum);
    // A lock's release expects the unit taken by this process, for the reason TryAcquire does.
    std::uint64_t current = maximum == 1 && release_count == 1
                                ? CountAndTaker(0, OwnProcessTag())
                                : state.load(std::memory_order_acquire);
    std::uint32_t count;
    do {
      count = CountOf(current);
      if (static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(release_count) > maximum) {
        return win::ERROR_TOO_MANY_POSTS;
      }
    } while (!state.compare_exchange_weak(
        current, CountAndTaker(count + static_cast<std::uint32_t>(release_count), 0),
        std::memory_order_seq_cst));
    if (previous != nullptr) *previous = static_cast<win::LONG>(count);
    // All sleepers look, as for an event: one woken wait-any may take another of its objects.
    AnnounceSignal(header(), scope());
    return win::ERROR_SUCCESS;
  }

 private:
  // The process that holds the unit in `current`, if that is a one-unit semaphore's taken unit and
  // the taker another process; else 0.
  static std::uint32_t OtherProcessTaker(std::uint64_t current) {
    const std::uint32_t taker = TakerOf(current);
    return CountOf(current) == 0 && taker != 0 && taker != OwnProcessTag() ? taker : 0;
  }

  // True when the unit in `current` was held by a process that is gone and may be free now.
  bool GaveBackIfTakerIsGone(std::uint64_t current) {
    const std::uint32_t taker = OtherProcessTaker(current);
    if (taker == 0 || !ProcessTagIsGone(taker)) return false;
    // Only the unit as the dead taker left it: a release or a take meanwhile changed the word. The
    // dead taker's tag stays beside the free unit for its next taker to see.
    if (header()->count_and_taker.compare_exchange_strong(current, CountAndTaker(1, taker),
                                                          std::memory_order_seq_cst)) {
      AnnounceSignal(header(), scope());
    }
    return true;
  }

  // The look of a sleeper: `watch` follows one holding (the same taker, and no release since, the
  // generation unchanged) and says when to look next. True when the taker was gone.
  bool LookAtTakerWhenDue(std::uint64_t current, std::uint32_t generation, HolderWatch* watch) {
    const std::uint32_t taker = OtherProcessTaker(current);
    if (taker == 0) {
      *watch = HolderWatch{};
      return false;
    }
    const std::uint64_t now = ClockNowMs();
    if (watch->holder != taker || watch->generation != generation) {
      *watch = HolderWatch{taker, generation, kFirstTakerLookMs, now + kFirstTakerLookMs};
      return false;
    }
    if (now < watch->look_at_ms) return false;
    if (GaveBackIfTakerIsGone(current)) {
      *watch = HolderWatch{};
      return true;
    }
    watch->interval_ms = std::min(watch->interval_ms * 2, kLongestTakerLookMs);
    watch->look_at_ms = now + watch->interval_ms;
    return false;
  }
};

// Taking and releasing a mutex without calling into glibc. The mutex stays a robust, recursive
// pthread mutex and glibc's own calls still take and release it on the rare paths (a contended or
// abandoned mutex, a thread that ends owning some); the common ones do here what glibc does, in the
// same order: announce the mutex in the thread's robust list head (list_op_pending), take or free
// the word, link or unlink the mutex at the head of the thread's robust list, clear the
// announcement. The list is glibc's (the kernel walks it when the thread dies, marks the mutexes it
// owned FUTEX_OWNER_DIED and wakes a sleeper), so it stays exactly as glibc keeps it: doubly linked
// through the mutexes' __list fields, each link pointing at the next node's __next, the empty list
// pointing at the head itself. Where the thread's head does not look like glibc's, every call goes
// through glibc.
struct RobustListHead {  // the kernel's struct robust_list_head
  void* list;
  long futex_offset;
  void* list_op_pending;
};

#if defined(__GLIBC__) && defined(__PTHREAD_MUTEX_HAVE_PREV)
constexpr bool kRobustListInline = true;
#else
constexpr bool kRobustListInline = false;
#endif
constexpr long kRobustFutexOffset = static_cast<long>(offsetof(pthread_mutex_t, __data.__lock)) -
                                    static_cast<long>(offsetof(pthread_mutex_t, __data.__list.__next));

struct ThreadIdentity {
  std::uint32_t tid = 0;              // 0: not looked up yet in this thread
  bool mutex_exit_armed = false;      // the thread's exit hook for owned mutexes is registered
  RobustListHead* robust = nullptr;   // null: through glibc's calls only
  // `robust` once the exit hook is armed: what the call-free paths need.
  RobustListHead* quick_robust = nullptr;
};
constinit thread_local ThreadIdentity t_identity __attribute__((tls_model("initial-exec")));

// The forking thread goes on in the child under another id.
void ForgetIdentityInChild() { t_identity = ThreadIdentity{}; }

const ThreadIdentity& LookUpIdentity() {
  static const bool fork_handled = pthread_atfork(nullptr, nullptr, ForgetIdentityInChild) == 0;
  ThreadIdentity identity;
  identity.tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  identity.mutex_exit_armed = t_identity.mutex_exit_armed;
  void* head = nullptr;
  std::size_t length = 0;
  if (kRobustListInline && fork_handled && syscall(SYS_get_robust_list, 0, &head, &length) == 0 &&
      head != nullptr && length == sizeof(RobustListHead) &&
      static_cast<RobustListHead*>(head)->futex_offset == kRobustFutexOffset) {
    identity.robust = static_cast<RobustListHead*>(head);
  }
  identity.quick_robust = identity.mutex_exit_armed ? identity.robust : nullptr;
  t_identity = identity;
  return t_identity;
}

inline const ThreadIdentity& Identity() {
  return t_identity.tid != 0 ? t_identity : LookUpIdentity();
}

using RobustNode = __pthread_list_t;

inline void* LinkOf(pthread_mutex_t* mutex) { return &mutex->__data.__list.__next; }

inline RobustNode* NodeOfLink(const void* link) {
  return reinterpret_cast<RobustNode*>((reinterpret_cast<std::uintptr_t>(link) & ~std::uintptr_t{1}) -
                                       offsetof(RobustNode, __next));
}

inline void LinkOwned(RobustListHead* head, pthread_mutex_t* mutex) {
  RobustNode* next = NodeOfLink(head->list);
  next->__prev = static_cast<RobustNode*>(LinkOf(mutex));
  mutex->__data.__list.__next = static_cast<RobustNode*>(head->list);
  mutex->__data.__list.__prev = reinterpret_cast<RobustNode*>(head);
  head->list = LinkOf(mutex);
}

inline void UnlinkOwned(pthread_mutex_t* mutex) {
  RobustNode* next = NodeOfLink(mutex->__data.__list.__next);
  next->__prev = mutex->__data.__list.__prev;
  RobustNode* prev = NodeOfLink(mutex->__data.__list.__prev);
  prev->__next = mutex->__data.__list.__next;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  mutex->__data.__list.__prev = nullptr;
  mutex->__data.__list.__next = nullptr;
}

enum class InlineLock { kTaken, kAgain, kRecursionExhausted, kThroughGlibc };

// Takes a free mutex, or counts another acquisition by its owner; anything else (owned by another
// thread, abandoned, or no inline list) is left to pthread_mutex_trylock.
inline InlineLock TryLockInline(pthread_mutex_t* mutex, std::atomic<std::uint32_t>* word) {
  const ThreadIdentity& self = Identity();
  if (self.robust == nullptr) return InlineLock::kThroughGlibc;
  std::uint32_t seen = word->load(std::memory_order_relaxed);
  if (seen != 0) {
    if ((seen & kMutexTidMask) != self.tid) return InlineLock::kThroughGlibc;
    // Only the owner changes the count.
    if (mutex->__data.__count + 1 == 0) return InlineLock::kRecursionExhausted;
    TsanBeforeTryLock(mutex);
    ++mutex->__data.__count;
    TsanAfterTryLock(mutex, true);
    return InlineLock::kAgain;
  }
  self.robust->list_op_pending = LinkOf(mutex);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  TsanBeforeTryLock(mutex);
  if (!word->compare_exchange_strong(seen, self.tid, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
    TsanAfterTryLock(mutex, false);
    self.robust->list_op_pending = nullptr;
    return InlineLock::kThroughGlibc;
  }
  TsanAfterTryLock(mutex, true);
  mutex->__data.__count = 1;
  LinkOwned(self.robust, mutex);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.robust->list_op_pending = nullptr;
  mutex->__data.__owner = static_cast<int>(self.tid);
  ++mutex->__data.__nusers;
  return InlineLock::kTaken;
}

// Releases once a mutex whose word names the calling thread; false if glibc finds it not owned.
// `acquired_at`: the mutex in the mapping it was acquired through, where that is another one.
inline bool UnlockMutex(const ThreadIdentity& self, pthread_mutex_t* mutex,
                        std::atomic<std::uint32_t>* word, pthread_mutex_t* acquired_at = nullptr) {
  if (self.robust == nullptr || mutex->__data.__owner != static_cast<int>(self.tid)) {
    return pthread_mutex_unlock(mutex) == 0;
  }
  void* tsan_mutex = acquired_at != nullptr ? acquired_at : mutex;
  TsanBeforeUnlock(tsan_mutex);
  if (--mutex->__data.__count != 0) {
    TsanAfterUnlock(tsan_mutex);
    return true;
  }
  self.robust->list_op_pending = LinkOf(mutex);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  UnlinkOwned(mutex);
  mutex->__data.__owner = 0;
  --mutex->__data.__nusers;
  // Sleepers set the waiters bit before they sleep (as glibc's and the kernel's wakes expect); a
  // release with the bit clear has nobody to wake.
  const bool waiters = (word->exchange(0, std::memory_order_release) & kMutexWaitersBit) != 0;
  TsanAfterUnlock(tsan_mutex);
  if (waiters) FutexWake(*word, 1, FutexScope::kShared);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self.robust->list_op_pending = nullptr;
  return true;
}

// Ownership within this process. A mutex's word names its owner thread, which is proof enough for a
// release. A thread acquires the mutex through one mapping (the one of the handle it waited on),
// and that mapping is linked into the thread's robust list until the last release: `owner_here`
// marks it with the thread's id, so that closing its handle meanwhile keeps the mapping (pinned)
// instead of leaving the kernel a dangling link. Of the mappings whose mark names the mutex's owner
// there is at most one, since it has one owner; a mark that does not is left by a thread that ended
// owning.
//
// A thread that ends owning mutexes leaves them to the kernel's walk of its robust list, which
// marks them owner-died: the next wait returns WAIT_ABANDONED. Only mutexes of pinned mappings are
// released by the thread's exit hook itself (with the `abandoned` mark), so that their mappings can
// go with the thread.
std::mutex& PinMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::vector<std::shared_ptr<ObjectFile>>& PinnedFiles() {
  static auto* files = new std::vector<std::shared_ptr<ObjectFile>>();
  return *files;
}
// Every mutex mapping of this process, open or pinned (under PinMutex): a release through another
// handle than the acquiring one finds the acquiring mapping here.
std::vector<ObjectFile*>& MutexMappings() {
  static auto* files = new std::vector<ObjectFile*>();
  return *files;
}

void ForgetMapping(ObjectFile* file) {
  std::vector<ObjectFile*>& mappings = MutexMappings();
  auto it = std::find(mappings.begin(), mappings.end(), file);
  if (it != mappings.end()) mappings.erase(it);
}

// Takes `file` out of the pinned mappings, if it is there (under PinMutex).
std::shared_ptr<ObjectFile> Unpin(ObjectFile* file) {
  std::vector<std::shared_ptr<ObjectFile>>& pinned = PinnedFiles();
  for (auto it = pinned.begin(); it != pinned.end(); ++it) {
    if (it->get() == file) {
      std::shared_ptr<ObjectFile> found = std::move(*it);
      pinned.erase(it);
      ForgetMapping(file);
      return found;
    }
  }
  return nullptr;
}

bool OwnedBy(const ThreadIdentity& self, ObjectHeader* header) {
  return (MutexWord(header)->load(std::memory_order_relaxed) & kMutexTidMask) == self.tid;
}

// Whether the calling thread owns the mutex, through `file`'s mapping.
bool OwnedThroughHere(const ThreadIdentity& self, const ObjectFile& file) {
  return file.owner_here.load(std::memory_order_acquire) == self.tid &&
         OwnedBy(self, file.header());
}

void AbandonAtThreadExit(ObjectHeader* header) {
  header->abandoned.store(1, std::memory_order_release);
  // As many releases as it was acquired: one more would release a free mutex.
  for (unsigned count = header->mutex.__data.__count; count != 0; --count) {
    pthread_mutex_unlock(&header->mutex);
  }
}

struct MutexThreadExit {
  ~MutexThreadExit() {
    std::vector<std::shared_ptr<ObjectFile>> unpinned;  // closed after the lock
    std::lock_guard<std::mutex> guard(PinMutex());
    std::vector<std::shared_ptr<ObjectFile>>& pinned = PinnedFiles();
    for (auto it = pinned.begin(); it != pinned.end();) {
      ObjectFile* file = it->get();
      if (OwnedThroughHere(Identity(), *file)) {
        AbandonAtThreadExit(file->header());
        file->owner_here.store(0, std::memory_order_release);
        ForgetMapping(file);
        unpinned.push_back(std::move(*it));
        it = pinned.erase(it);
      } else {
        ++it;
      }
    }
  }
};
thread_local MutexThreadExit t_mutex_exit;

class MutexObject final : public StoredObject {
 public:
  explicit MutexObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kMutex, std::move(file)) {
    std::lock_guard<std::mutex> guard(PinMutex());
    MutexMappings().push_back(file_.get());
  }
  ~MutexObject() override {
    std::lock_guard<std::mutex> guard(PinMutex());
    // Owned through this mapping by a thread that lives; one that ended owning it was taken out of
    // the kernel's robust list, which marked the mutex.
    const std::uint32_t owner = file_->owner_here.load(std::memory_order_acquire);
    if (owner != 0 && (MutexWord(header())->load() & kMutexTidMask) == owner) {
      PinnedFiles().push_back(std::move(file_));
    } else {
      ForgetMapping(file_.get());
    }
  }
  ObjectKind Kind() const override { return ObjectKind::kMutex; }
  bool Waitable() const override { return true; }
  // Robust mutexes are woken shared, by glibc's unlock and by the kernel alike, also in private
  // memory; a private sleep would not see those wakes.
  FutexWaiter WaitWord() const override {
    std::atomic<std::uint32_t>* word = MutexWord(header());
    return {word, word->load(std::memory_order_acquire), FutexScope::kShared};
  }

  DWORD TryAcquire() override {
    switch (TryLockInline(&header()->mutex, MutexWord(header()))) {
      case InlineLock::kTaken: return FirstAcquisition();
      case InlineLock::kAgain: return win::WAIT_OBJECT_0;
      case InlineLock::kRecursionExhausted: return win::WAIT_FAILED;
      case InlineLock::kThroughGlibc: break;
    }
    return TryAcquireThroughGlibc();
  }

  // A mutex's word is glibc's lock word, which glibc's unlock and the kernel's dead-owner handling
  // change and wake; they wake only when the waiters bit is set. So a waiter sleeps only on the
  // word of an owned mutex with that bit set, taken from the word as it is now, after the waiter
  // counted itself (the look before TryAcquire cannot serve: the mutex may have been taken and
  // freed again since, with nobody set to wake a sleeper on a free mutex). Whatever the owner does
  // next (release, die, or a new owner take it) either changes the word first, so the sleep does
  // not begin, or sees the bit and wakes. A new owner sets the bit again while anyone is counted,
  // so that the other sleepers are woken in turn.
  bool BeforeSleep(FutexWaiter* waiter, HolderWatch* /*watch*/) override {
    header()->sleepers.fetch_add(1, std::memory_order_seq_cst);
    std::atomic<std::uint32_t>* word = MutexWord(header());
    std::uint32_t seen = word->load(std::memory_order_seq_cst);
    for (;;) {
      if ((seen & kMutexTidMask) == 0) return false;  // free, or its owner died: take it
      if ((seen & kMutexWaitersBit) != 0 ||
          word->compare_exchange_weak(seen, seen | kMutexWaitersBit, std::memory_order_seq_cst)) {
        break;
      }
    }
    waiter->expected = seen | kMutexWaitersBit;
    return true;
  }
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }
  void LeftWaitWithoutIt() override {
    if ((MutexWord(header())->load() & kMutexTidMask) == 0) {
      FutexWake(*MutexWord(header()), 1, FutexScope::kShared);
    }
  }

  // The common acquisition and release, with no call out: a free mutex or one of ours taken, a
  // release of ours that wakes nobody. False leaves everything as it was for the general path.
  [[gnu::always_inline]] bool TryAcquireQuick(DWORD* result) {
    const ThreadIdentity& self = t_identity;
    RobustListHead* robust = self.quick_robust;
    if (robust == nullptr) return false;
    ObjectHeader* state = header();
    pthread_mutex_t* mutex = &state->mutex;
    std::atomic<std::uint32_t>* word = MutexWord(state);
    std::uint32_t seen = word->load(std::memory_order_relaxed);
    if (seen != 0) {
      if ((seen & kMutexTidMask) != self.tid || mutex->__data.__count + 1 == 0) return false;
      TsanBeforeTryLock(mutex);
      ++mutex->__data.__count;
      TsanAfterTryLock(mutex, true);
      *result = win::WAIT_OBJECT_0;
      return true;
    }
    robust->list_op_pending = LinkOf(mutex);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    TsanBeforeTryLock(mutex);
    if (!word->compare_exchange_strong(seen, self.tid, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      TsanAfterTryLock(mutex, false);
      robust->list_op_pending = nullptr;
      return false;
    }
    TsanAfterTryLock(mutex, true);
    mutex->__data.__count = 1;
    LinkOwned(robust, mutex);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    robust->list_op_pending = nullptr;
    mutex->__data.__owner = static_cast<int>(self.tid);
    ++mutex->__data.__nusers;
    if (state->sleepers.load(std::memory_order_seq_cst) != 0) word->fetch_or(kMutexWaitersBit);
    file_->owner_here.store(self.tid, std::memory_order_release);
    *result = win::WAIT_OBJECT_0;
    if (state->abandoned.load(std::memory_order_acquire) != 0 && state->abandoned.exchange(0) != 0) {
      *result = win::WAIT_ABANDONED;
    }
    return true;
  }

  [[gnu::always_inline]] bool ReleaseQuick() {
    const ThreadIdentity& self = t_identity;
    RobustListHead* robust = self.quick_robust;
    if (robust == nullptr) return false;
    ObjectHeader* state = header();
    pthread_mutex_t* mutex = &state->mutex;
    std::atomic<std::uint32_t>* word = MutexWord(state);
    // The word names the owner; an abandoned mutex is made consistent by the thread that takes it
    // before it returns, so the owner field agrees.
    if ((word->load(std::memory_order_relaxed) & kMutexTidMask) != self.tid) return false;
    if (mutex->__data.__count != 1) {
      TsanBeforeUnlock(mutex);
      --mutex->__data.__count;
      TsanAfterUnlock(mutex);
      return true;
    }
    if (file_->owner_here.load(std::memory_order_relaxed) != self.tid) return false;
    file_->owner_here.store(0, std::memory_order_release);
    TsanBeforeUnlock(mutex);
    mutex->__data.__count = 0;
    robust->list_op_pending = LinkOf(mutex);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    UnlinkOwned(mutex);
    mutex->__data.__owner = 0;
    --mutex->__data.__nusers;
    const bool waiters = (word->exchange(0, std::memory_order_release) & kMutexWaitersBit) != 0;
    TsanAfterUnlock(mutex);
    if (waiters) WakeOneSleeper(word);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    robust->list_op_pending = nullptr;
    return true;
  }

  [[gnu::noinline]] static void WakeOneSleeper(std::atomic<std::uint32_t>* word) {
    FutexWake(*word, 1, FutexScope::kShared);
  }

  DWORD Release() {
    const ThreadIdentity& self = Identity();
    ObjectHeader* state = header();
    if (!OwnedBy(self, state)) return win::ERROR_NOT_OWNER;
    // Usually the last release comes through the acquiring handle; else through another handle of
    // the same mutex.
    if (state->mutex.__data.__count == 1) {
      if (!OwnedThroughHere(self, *file_)) return ReleaseAcquiredElsewhere(self);
      file_->owner_here.store(0, std::memory_order_release);
    }
    return UnlockMutex(self, &state->mutex, MutexWord(state)) ? win::ERROR_SUCCESS
                                                              : win::ERROR_NOT_OWNER;
  }

 private:
  [[gnu::noinline]] DWORD TryAcquireThroughGlibc() {
    pthread_mutex_t* mutex = &header()->mutex;
    int rc = pthread_mutex_trylock(mutex);
    if (rc == 0) {
      // Acquired again by its owner (through this handle or another one): only counted.
      if (mutex->__data.__count != 1) return win::WAIT_OBJECT_0;
      return FirstAcquisition();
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

  // The first acquisition of a free mutex by this thread; a mutex whose owner thread ended while
  // this process lived may have been marked abandoned by that thread's exit hook.
  [[gnu::always_inline]] DWORD FirstAcquisition() {
    TookOwnership();
    std::atomic<std::uint32_t>& abandoned = header()->abandoned;
    if (abandoned.load(std::memory_order_acquire) != 0 && abandoned.exchange(0) != 0) {
      return win::WAIT_ABANDONED;
    }
    return win::WAIT_OBJECT_0;
  }

  [[gnu::always_inline]] void TookOwnership() {
    // Another thread went to sleep on this mutex: our own release must wake it.
    if (header()->sleepers.load(std::memory_order_seq_cst) != 0) {
      MutexWord(header())->fetch_or(kMutexWaitersBit);
    }
    file_->owner_here.store(Identity().tid, std::memory_order_release);
    if (!t_identity.mutex_exit_armed) ArmThreadExit();
  }

  [[gnu::noinline]] static void ArmThreadExit() {
    (void)&t_mutex_exit;  // registers the exit hook of this thread
    Identity();
    t_identity.mutex_exit_armed = true;
    t_identity.quick_robust = t_identity.robust;
  }

  // The last release through a handle other than the acquiring one: the acquiring mapping (open or
  // pinned) loses its mark, and a pinned one goes.
  [[gnu::noinline]] DWORD ReleaseAcquiredElsewhere(const ThreadIdentity& self) {
    std::shared_ptr<ObjectFile> unpinned;  // closed after the lock
    std::lock_guard<std::mutex> guard(PinMutex());
    pthread_mutex_t* acquired_at = nullptr;
    for (ObjectFile* via : MutexMappings()) {
      if (via == file_.get() || via->path().empty() || via->path() != file_->path() ||
          !OwnedThroughHere(self, *via)) {
        continue;
      }
      via->owner_here.store(0, std::memory_order_release);
      acquired_at = &via->header()->mutex;
      unpinned = Unpin(via);
      break;
    }
    ObjectHeader* state = header();
    return UnlockMutex(self, &state->mutex, MutexWord(state), acquired_at) ? win::ERROR_SUCCESS
                                                                           : win::ERROR_NOT_OWNER;
  }
};

class SectionObject final : public StoredObject {
 public:
  explicit SectionObject(std::shared_ptr<ObjectFile> file)
      : StoredObject(ObjectKind::kSection, std::move(file)) {}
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

// Create-or-open of one kind, as a handle.
template <typename Object>
win::HANDLE CreateNamed(win::LPCSTR name, const CreateParams& params) {
  bool existed;
  auto object = Obtain<Object>(name, params, true, &existed);
  return object ? Publish(std::move(object), true, existed) : nullptr;
}

// Open-only of one kind, as a handle.
template <typename Object>
win::HANDLE OpenNamed(win::LPCSTR name, ObjectKind kind) {
  bool existed;
  auto object = Obtain<Object>(name, CreateParams{.kind = kind}, false, &existed);
  return object ? Publish(std::move(object), false, existed) : nullptr;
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
  if (!object->IsModuleKind(kind)) {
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
// Sleeping on several words is sound because each object's own argument holds for its word alone:
// every object is counted as slept on before the one futex call reads all words, so a signal of any
// of them after its word was read either moves that word before the call or wakes the call. The
// fake clock's word is a counter that only goes up, read before the time is, so an advance after
// that read keeps the sleep from beginning or wakes it. A wait whose objects are held by others
// asks them whether their holders died when it begins and when its time is up, and sleeps no later
// than the time at which any of them asks to look again.
DWORD WaitAny(KernelObject* const* objects, std::size_t count, DWORD milliseconds) {
  const bool timed = milliseconds != win::INFINITE;
  const std::uint64_t deadline = timed ? ClockNowMs() + milliseconds : 0;
  std::array<FutexWaiter, kMaxWaitWords> waiters;
  std::array<KernelObject::HolderWatch, win::MAXIMUM_WAIT_OBJECTS> watches{};
  bool slept = false;
  bool begun = false;
  DWORD result = win::WAIT_TIMEOUT;
  std::size_t taken = count;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) waiters[i] = objects[i]->WaitWord();
    const std::atomic<std::uint32_t>* clock_word = ClockChangeWord();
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

    const bool time_is_up = timed && (milliseconds == 0 || ClockNowMs() >= deadline);
    if (!begun || time_is_up) {
      begun = true;
      bool freed = false;
      for (std::size_t i = 0; i < count; ++i) freed = objects[i]->FreedFromDeadHolder() || freed;
      if (freed) continue;
    }
    if (time_is_up) break;

    std::optional<std::uint64_t> wake_at_ms;
    if (timed) wake_at_ms = deadline;
    bool may_sleep = true;
    for (std::size_t i = 0; i < count; ++i) {
      if (!objects[i]->BeforeSleep(&waiters[i], &watches[i])) may_sleep = false;
      const std::uint64_t look_at_ms = watches[i].look_at_ms;
      if (look_at_ms != 0 && (!wake_at_ms || *wake_at_ms > look_at_ms)) wake_at_ms = look_at_ms;
    }
    std::optional<std::int64_t> timeout_ns;
    std::size_t words = count;
    if (wake_at_ms) {
      const std::uint64_t now = ClockNowMs();
      timeout_ns = RealTimeoutNs(*wake_at_ms > now ? *wake_at_ms - now : 0);
      if (clock_word != nullptr) waiters[words++] = {clock_word, clock_seen, FutexScope::kPrivate};
    }
    slept = true;
    if (!may_sleep) {
      // One of the objects may be free already: look again.
    } else if (words == 1) {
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

namespace platform {

bool TookUnitOfDeadHolder() {
  return kernel_internal::t_took_unit_of_dead_holder;
}

win::DWORD CountLiveOpenings(win::HANDLE handle, win::DWORD* count) {
  std::shared_ptr<KernelObject> object = LookupHandle(handle);
  if (object == nullptr || object->Kind() == ObjectKind::kProcess) return win::ERROR_INVALID_HANDLE;
  std::uint32_t openings = 0;
  const win::DWORD error = kernel_internal::CountLiveOpenings(
      static_cast<const kernel_internal::StoredObject&>(*object).stored_file(), &openings);
  if (error == win::ERROR_SUCCESS) *count = openings;
  return error;
}

}  // namespace platform

namespace win {

using platform::KernelObject;
using platform::ObjectKind;
using platform::handle_internal::FastUse;
using namespace platform::kernel_internal;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  CreateParams params{.kind = ObjectKind::kEvent};
  params.manual_reset = manual_reset != FALSE;
  params.initial_state = initial_state != FALSE;
  return CreateNamed<EventObject>(name, params);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<EventObject>(name, ObjectKind::kEvent);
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
  return OpenNamed<MutexObject>(name, ObjectKind::kMutex);
}

namespace {

[[gnu::noinline]] BOOL ReleaseMutexGenerally(HANDLE handle) {
  FastUse use(handle);
  auto* mutex = UseKind<MutexObject>(use, ObjectKind::kMutex);
  if (mutex == nullptr) return FALSE;
  DWORD error = mutex->Release();
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

}  // namespace

BOOL ReleaseMutex(HANDLE handle) {
  {
    // Kept free of calls, so that the common release costs no more than its work.
    FastUse use(handle);
    KernelObject* object = use.get();
    if (object != nullptr && object->IsModuleKind(ObjectKind::kMutex) &&
        static_cast<MutexObject*>(object)->ReleaseQuick()) {
      return TRUE;
    }
  }
  return ReleaseMutexGenerally(handle);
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
  return CreateNamed<SemaphoreObject>(name, params);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<SemaphoreObject>(name, ObjectKind::kSemaphore);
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
  return CreateNamed<SectionObject>(name, params);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  return OpenNamed<SectionObject>(name, ObjectKind::kSection);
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

namespace {

// A wait that found the object not signalled and may sleep: it holds a reference for the sleep,
// which WaitAny begins with a fresh look at the object.
[[gnu::noinline]] DWORD WaitForSingleObjectAsleep(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<KernelObject> object = platform::LookupHandle(handle);
  if (object == nullptr) return WAIT_FAILED;
  KernelObject* raw = object.get();
  return WaitAny(&raw, 1, milliseconds);
}

[[gnu::noinline]] DWORD WaitForSingleObjectGenerally(HANDLE handle, DWORD milliseconds) {
  {
    // Most waits find the object signalled: they take it without a reference or a deadline.
    FastUse use(handle);
    KernelObject* object = use.get();
    if (object == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    DWORD result;
    // The module's own kinds are called directly (their classes are final).
    if (object->IsModuleKind(ObjectKind::kMutex)) {
      result = static_cast<MutexObject*>(object)->TryAcquire();
    } else if (object->IsModuleKind(ObjectKind::kSemaphore)) {
      result = static_cast<SemaphoreObject*>(object)->TryAcquire();
    } else if (object->IsModuleKind(ObjectKind::kEvent)) {
      result = static_cast<EventObject*>(object)->TryAcquire();
    } else if (object->Waitable()) {
      result = object->TryAcquire();
    } else {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (result == WAIT_FAILED) SetLastError(ERROR_MUTANT_LIMIT_EXCEEDED);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
  }
  return WaitForSingleObjectAsleep(handle, milliseconds);
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The common acquisitions, kept free of calls: a mutex, or a semaphore or event that is signalled
  // now. A semaphore or event that is not goes to sleep, whose wait begins with a look at the
  // generation before it tries again.
  bool not_signalled = false;
  {
    FastUse use(handle);
    KernelObject* object = use.get();
    DWORD result;
    if (object == nullptr) {
      // Reported by the general way.
    } else if (object->IsModuleKind(ObjectKind::kMutex)) {
      if (static_cast<MutexObject*>(object)->TryAcquireQuick(&result)) return result;
    } else if (object->IsModuleKind(ObjectKind::kSemaphore) ||
               object->IsModuleKind(ObjectKind::kEvent)) {
      result = object->IsModuleKind(ObjectKind::kSemaphore)
                   ? static_cast<SemaphoreObject*>(object)->TryAcquire()
                   : static_cast<EventObject*>(object)->TryAcquire();
      if (result == WAIT_OBJECT_0) return result;
      if (milliseconds == 0) {
        return object->IsModuleKind(ObjectKind::kSemaphore)
                   ? static_cast<SemaphoreObject*>(object)->TryAcquireFromTheLiving()
                   : result;
      }
      not_signalled = true;  // a sleep holds a reference rather than the use
    }
  }
  return not_signalled ? WaitForSingleObjectAsleep(handle, milliseconds)
                       : WaitForSingleObjectGenerally(handle, milliseconds);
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
