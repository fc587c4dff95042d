// The fake clock's wake-up for the Windows twins, whose waits sleep in WaitForMultipleObjects and
// not on the clock's change word. Internal to platform/'s Windows sources.
#pragma once

namespace platform {

// An auto-reset event of this process that every move of the fake clock signals, for as long as
// the watch lives: a wait under the fake clock waits on it beside its objects, and looks at its
// deadline again when it fires.
class FakeClockMoveWatch {
 public:
  FakeClockMoveWatch();
  ~FakeClockMoveWatch();
  FakeClockMoveWatch(const FakeClockMoveWatch&) = delete;
  FakeClockMoveWatch& operator=(const FakeClockMoveWatch&) = delete;
  bool Valid() const { return event_ != nullptr; }
  void* Event() const { return event_; }

 private:
  void* event_;
};

}  // namespace platform
