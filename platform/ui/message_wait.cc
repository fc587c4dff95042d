/*
 * Keeps the user-interface thread handling messages while blocking work runs on a second thread,
 * and counts the guards under which other threads' boxes end unanswered.
 */
#include "platform/ui/message_wait.h"

#include <atomic>
#include <thread>

#include "platform/ui/ui_core.h"

namespace platform::ui {

void RunHandlingMessages(const std::function<void()>& work) {
  if (!OnUiThread()) {
    work();
    return;
  }
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    // Set before the task is posted; the other way round the loop could wake, read false and sleep
    // on.
    done = true;
    // Wakes the loop below to look at `done`.
    PostTask([] {});
  });
  RunModalLoop([&] { return done.load(); });
  worker.join();
}

OtherThreadsBoxesUnanswered::OtherThreadsBoxesUnanswered() {
  Core& core = TheCore();
  {
    std::lock_guard lock(core.mutex);
    ++core.other_thread_boxes_unanswered;
  }
  NotifyChanged();  // the boxes open now
}

OtherThreadsBoxesUnanswered::~OtherThreadsBoxesUnanswered() {
  Core& core = TheCore();
  std::lock_guard lock(core.mutex);
  // Needs no notification: a falling count cannot end a box's wait.
  --core.other_thread_boxes_unanswered;
}

}  // namespace platform::ui
