#pragma once

// A mutex's common paths take and release its pthread mutex's word without a call to glibc, beside
// glibc's calls on the same mutex. ThreadSanitizer sees only glibc's calls; these tell it of the
// others, so that it sees one lock taken and released in order, with the happens-before the lock
// gives. Each Before call pairs with its After call around the word's own change: what lies between
// is the lock's inside, which ThreadSanitizer leaves unchecked. Nothing without ThreadSanitizer.

#if defined(__SANITIZE_THREAD__)
#define LV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LV_THREAD_SANITIZER 1
#endif
#endif

#ifdef LV_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace platform::kernel_internal {

#ifdef LV_THREAD_SANITIZER
inline void TsanBeforeTryLock(void* mutex) {
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
}
// `taken`: the word was taken, or the owner counted one acquisition more.
inline void TsanAfterTryLock(void* mutex, bool taken) {
  __tsan_mutex_post_lock(
      mutex, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
      0);
}
// One release: the last, or one count of the owner's acquisitions.
inline void TsanBeforeUnlock(void* mutex) {
  __tsan_mutex_pre_unlock(mutex, 0);
}
inline void TsanAfterUnlock(void* mutex) {
  __tsan_mutex_post_unlock(mutex, 0);
}
#else
inline void TsanBeforeTryLock(void*) {}
inline void TsanAfterTryLock(void*, bool) {}
inline void TsanBeforeUnlock(void*) {}
inline void TsanAfterUnlock(void*) {}
#endif

}  // namespace platform::kernel_internal
