// Waiting on the user-interface thread for work that may itself wait for a window of this thread:
// a library call that joins a thread which sits in a message box, for example. The box is put on
// the screen and answered through the user-interface thread, so that thread must go on handling
// its messages while it waits, as a Windows thread in a modal loop does.
#pragma once

#include <functional>

namespace platform::ui {

// Runs `work` to its end. On the user-interface thread it runs on a thread of its own while this
// thread keeps handling its messages (timers, the tray, boxes and dialogs of other threads);
// elsewhere it runs inline.
void RunHandlingMessages(const std::function<void()>& work);

// While one lives, the message boxes of threads other than the user-interface thread close
// unanswered, with their most cautious button, as when the application quits under them: those
// open when it is made and those shown meanwhile. For an end that nobody is there to answer and
// that waits for such a thread, the end of the session for one.
class OtherThreadsBoxesUnanswered {
 public:
  OtherThreadsBoxesUnanswered();
  ~OtherThreadsBoxesUnanswered();
  OtherThreadsBoxesUnanswered(const OtherThreadsBoxesUnanswered&) = delete;
  OtherThreadsBoxesUnanswered& operator=(const OtherThreadsBoxesUnanswered&) = delete;
};

}  // namespace platform::ui
