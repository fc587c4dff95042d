// A mutex: a robust, recursive pthread mutex in the object's header, taken and released on the
// common paths without a call into glibc. Those paths are here, for the calls in
// kernel_objects_posix.cc to inline; the rare ones and the ownership bookkeeping are in
// mutex_posix.cc.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/futex.h"
#include "platform/kernel/kernel_object_internal_posix.h"
#include "platform/kernel/thread_sanitizer.h"

#pragma GCC visibility push(hidden)

namespace platform::kernel_internal {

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

struct ThreadIdentity {
  std::uint32_t tid = 0;             // 0: not looked up yet in this thread
  bool mutex_exit_armed = false;     // the thread's exit hook for owned mutexes is registered
  RobustListHead* robust = nullptr;  // null: through glibc's calls only
  // `robust` once the exit hook is armed: what the call-free paths need.
  RobustListHead* quick_robust = nullptr;
};
extern constinit thread_local ThreadIdentity t_identity __attribute__((tls_model("initial-exec")));

const ThreadIdentity& LookUpIdentity();

inline const ThreadIdentity& Identity() {
  return t_identity.tid != 0 ? t_identity : LookUpIdentity();
}

using RobustNode = __pthread_list_t;

inline void* LinkOf(pthread_mutex_t* mutex) {
  return &mutex->__data.__list.__next;
}

inline RobustNode* NodeOfLink(const void* link) {
  return reinterpret_cast<RobustNode*>(
      (reinterpret_cast<std::uintptr_t>(link) & ~std::uintptr_t{1}) - offsetof(RobustNode, __next));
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

class MutexObject final : public StoredObject {
 public:
  explicit MutexObject(std::shared_ptr<ObjectFile> file);
  ~MutexObject() override;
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
      case InlineLock::kTaken:
        return FirstAcquisition();
      case InlineLock::kAgain:
        return win::WAIT_OBJECT_0;
      case InlineLock::kRecursionExhausted:
        return win::WAIT_FAILED;
      case InlineLock::kThroughGlibc:
        break;
    }
    return TryAcquireThroughGlibc();
  }

  bool BeforeSleep(FutexWaiter* waiter, HolderWatch* watch) override;
  void AfterSleep() override { header()->sleepers.fetch_sub(1, std::memory_order_seq_cst); }
  void LeftWaitWithoutIt() override;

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
    if (state->abandoned.load(std::memory_order_acquire) != 0 &&
        state->abandoned.exchange(0) != 0) {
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

  [[gnu::noinline]] static void WakeOneSleeper(std::atomic<std::uint32_t>* word);

  DWORD Release();

 private:
  [[gnu::noinline]] DWORD TryAcquireThroughGlibc();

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

  [[gnu::noinline]] static void ArmThreadExit();

  // The last release through a handle other than the acquiring one: the acquiring mapping (open or
  // pinned) loses its mark, and a pinned one goes.
  [[gnu::noinline]] DWORD ReleaseAcquiredElsewhere(const ThreadIdentity& self);
};

}  // namespace platform::kernel_internal

#pragma GCC visibility pop
