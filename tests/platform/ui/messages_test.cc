// Posting and sending across threads, timers on the fake clock, FindWindowA across processes, the
// end of the session.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/headless_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using namespace win;

// Checks message delivery between threads, timers, the lookup of windows and the end of a session.
// The frame below records what its handlers receive while RunMessageLoop runs on the test thread,
// until a handler calls PostQuitMessage. The timer tests move a fake clock by hand, so no real
// time has to pass. The tests that involve a second process start the helper program and talk to
// it through pipes, signals or its control socket.
constexpr UINT kRecord = WM_USER + 1;
constexpr UINT kQuitAfter = WM_USER + 2;
constexpr UINT kSquare = WM_USER + 3;

// Logs each message and tick along with the thread or time it came on. The vectors have no lock:
// the handlers run on the window's thread, and the tests read them there too.
class RecordingFrame : public CFrameWnd {
 public:
  RecordingFrame() {
    Messages()
        .On(kRecord, this, &RecordingFrame::OnRecord)
        .On(kQuitAfter, this, &RecordingFrame::OnQuitAfter)
        .On(kSquare, this, &RecordingFrame::OnSquare);
  }
  std::vector<WPARAM> received;
  std::vector<std::thread::id> threads;
  std::vector<UINT_PTR> ticks;
  std::vector<std::uint64_t> tick_times;
  std::function<void(UINT_PTR)> on_tick;

  LRESULT OnRecord(WPARAM w, LPARAM) {
    received.push_back(w);
    threads.push_back(std::this_thread::get_id());
    return 0;
  }
  LRESULT OnQuitAfter(WPARAM, LPARAM) {
    // The 7 becomes the result of RunMessageLoop, by which a test can tell this end from another
    // one.
    PostQuitMessage(7);
    return 0;
  }
  // The returned square travels back to the caller of SendMessageA, even when that is another
  // thread.
  LRESULT OnSquare(WPARAM w, LPARAM) {
    threads.push_back(std::this_thread::get_id());
    return static_cast<LRESULT>(w * w);
  }
  void OnTimer(UINT_PTR id) override {
    ticks.push_back(id);
    tick_times.push_back(platform::ClockNowMs());
    // The callback runs after the tick has been recorded, so ticks.size() already counts the
    // current one.
    if (on_tick) on_tick(id);
  }
};

class MessagesTest : public lvtest::HeadlessTest {};

TEST_F(MessagesTest, PostedFromAnotherThreadArriveInOrderOnTheWindowsThread) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "poster"));
  std::thread poster([&] {
    for (WPARAM i = 0; i < 50; ++i) ASSERT_TRUE(PostMessageA(frame.m_hWnd, kRecord, i, 0));
    // Posted last and from the same thread, the quit request queues up behind the 50 records, so
    // the loop handles them all before it ends.
    PostMessageA(frame.m_hWnd, kQuitAfter, 0, 0);
  });
  EXPECT_EQ(RunMessageLoop(), 7);
  poster.join();
  ASSERT_EQ(frame.received.size(), 50u);
  for (WPARAM i = 0; i < 50; ++i) EXPECT_EQ(frame.received[i], i);
  for (auto id : frame.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(MessagesTest, SendFromAnotherThreadWaitsForTheHandlersResult) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "sender"));
  std::vector<LRESULT> results;
  std::thread sender([&] {
    // Only the sender thread touches the results until it is joined, so they need no lock.
    for (WPARAM i = 1; i <= 5; ++i) results.push_back(SendMessageA(frame.m_hWnd, kSquare, i, 0));
    PostMessageA(frame.m_hWnd, kQuitAfter, 0, 0);
  });
  RunMessageLoop();
  sender.join();
  EXPECT_EQ(results, (std::vector<LRESULT>{1, 4, 9, 16, 25}));
  for (auto id : frame.threads) EXPECT_EQ(id, std::this_thread::get_id());
  // On the window's own thread the handler runs at once.
  EXPECT_EQ(SendMessageA(frame.m_hWnd, kSquare, 12, 0), 144);
}

TEST_F(MessagesTest, CallsOnAMissingWindowFailWithInvalidWindowHandle) {
  HWND gone;
  {
    // The inner scope destroys the frame, while the copied handle stays behind as a stale one.
    RecordingFrame frame;
    ASSERT_TRUE(frame.Create(nullptr, "short-lived"));
    gone = frame.m_hWnd;
  }
  EXPECT_FALSE(IsWindow(gone));
  // Clearing the error first makes sure that the code found afterwards was set by the call under
  // test.
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(gone, kRecord, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_EQ(SetTimer(gone, 1, 100, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

class TimersTest : public lvtest::HeadlessTest {
 protected:
  void SetUp() override {
    // The fake clock is installed before the framework starts, so that the backend never sees real
    // time. Its milliseconds count from here, which is why the tests can expect round values such
    // as 500.
    platform::FakeClock::Install(SYSTEMTIME{2026, 1, 4, 1, 12, 0, 0, 0});
    lvtest::HeadlessTest::SetUp();
  }
  void TearDown() override { platform::FakeClock::Uninstall(); }
};

TEST_F(TimersTest, ATimerFiresEachPeriodOfPlatformTimeUntilKilled) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "timers"));
  // Since 0 means failure, a timer with id 0 cannot return its own id and reports 1 instead.
  ASSERT_EQ(frame.SetTimer(0, 500), 1u) << "timer 0 is a valid id and reports success";
  // Each of the first two ticks moves the clock on by one period and so makes the next tick due.
  // The third kills the timer and ends the loop, which gives ticks at 500, 1000 and 1500.
  frame.on_tick = [&](UINT_PTR) {
    if (frame.ticks.size() == 3) {
      EXPECT_TRUE(frame.KillTimer(0));
      PostQuitMessage(0);
    } else {
      platform::FakeClock::Advance(500);
    }
  };
  // The callback must be in place before the loop delivers the first tick, because that tick has
  // to bring about the next.
  platform::FakeClock::Advance(500);
  RunMessageLoop();
  EXPECT_EQ(frame.tick_times, (std::vector<std::uint64_t>{500, 1000, 1500}));
  EXPECT_FALSE(frame.KillTimer(0)) << "a killed timer is gone";
}

TEST_F(TimersTest, SettingAnArmedTimerAgainRestartsItsPeriod) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "timers"));
  frame.SetTimer(2, 30000);
  platform::FakeClock::Advance(20000);
  frame.SetTimer(2, 300000);  // re-armed before it fired
  EXPECT_EQ(platform::ui::TimerPeriod(frame.m_hWnd, 2), 300000u);
  EXPECT_EQ(platform::ui::TimerPeriod(frame.m_hWnd, 3), std::nullopt);
  frame.on_tick = [&](UINT_PTR) { PostQuitMessage(0); };
  platform::FakeClock::Advance(300000);
  RunMessageLoop();
  // The second setting was made at 20000 and runs its full 300000 from there. A tick at 30000
  // would mean that the first setting had survived.
  EXPECT_EQ(frame.tick_times, (std::vector<std::uint64_t>{320000}));
}

TEST_F(TimersTest, ARefusedTimerReportsNoSystemResources) {
  RecordingFrame frame;
  ASSERT_TRUE(frame.Create(nullptr, "timers"));
  platform::ui::InjectFailures("SetTimer", 1);
  SetLastError(0);
  EXPECT_EQ(frame.SetTimer(40, 5000), 0u);
  EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
  // Success returns the timer's own id, here 40, unlike the special case of id 0.
  EXPECT_EQ(frame.SetTimer(40, 5000), 40u) << "only the injected call fails";
}

class FindWindowTest : public lvtest::HeadlessTest {};

TEST_F(FindWindowTest, FindsATitleOfThisProcessByTitleAndClass) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.LoadFrame(128));
  EXPECT_EQ(frame.GetWindowText(), "Quenby") << "the title is the first line of string 128";
  EXPECT_EQ(FindWindowA(nullptr, "Quenby"), frame.m_hWnd);
  EXPECT_EQ(FindWindowA("FrameWnd", "Quenby"), frame.m_hWnd);
  EXPECT_EQ(FindWindowA("OtherClass", "Quenby"), nullptr);
  // The title has to match as a whole; the beginning of it is not enough.
  EXPECT_EQ(FindWindowA(nullptr, "Quenb"), nullptr);
  DWORD owner = 0;
  // On Linux the main thread's id equals the process id, so both values can be compared with
  // getpid.
  EXPECT_EQ(GetWindowThreadProcessId(frame.m_hWnd, &owner), static_cast<DWORD>(getpid()));
  EXPECT_EQ(owner, static_cast<DWORD>(getpid()));
}

TEST_F(FindWindowTest, NoWindowHasNoOwner) {
  // The 7 is a marker that shows whether the failed call wrote to the variable.
  DWORD owner = 7;
  SetLastError(0);
  EXPECT_EQ(GetWindowThreadProcessId(nullptr, &owner), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(owner, 7u) << "left as it was";
}

// The window helper, a fresh program (the framework of this test process is not used there), with
// its standard input and output on pipes of the test's: `to_child` and `from_child` hold the test's
// ends, the child's closed here once it has started.
lvtest::ChildProcess StartWindowHelper(int* to_child, int* from_child,
                                       const std::vector<std::string>& env = {}) {
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  // Close-on-exec keeps the test's own pipe ends out of the helper. If it held the writing end of
  // its own input, it would never see that input end.
  EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
  lvtest::ChildOptions options;
  options.env = env;
  options.stdin_fd = input[0];
  options.stdout_fd = output[1];
  lvtest::ChildProcess child({lvtest::TestBinaryDir() + "/ui_window_helper", "Quenby"}, options);
  // The child's ends must be closed here too: while the test held the writing end of the helper's
  // output, reading it would never reach the end. The other two ends now belong to the caller, who
  // has to close them.
  close(input[0]);
  close(output[1]);
  *to_child = input[1];
  *from_child = output[0];
  return child;
}

TEST_F(FindWindowTest, SeesAnotherProcessesWindowUntilThatProcessDies) {
  int to_child = -1, from_child = -1;
  lvtest::ChildProcess child = StartWindowHelper(&to_child, &from_child);
  char ready[8] = {};
  // The read blocks until the helper reports, so the lookup below does not run ahead of it. One
  // byte is left over to keep the text terminated.
  ASSERT_GT(read(from_child, ready, sizeof ready - 1), 0);
  HWND found = FindWindowA(nullptr, "Quenby");
  ASSERT_NE(found, nullptr);
  DWORD owner = 0;
  EXPECT_NE(GetWindowThreadProcessId(found, &owner), 0u);
  EXPECT_EQ(owner, static_cast<DWORD>(child.pid())) << "the process that shows the window";
  EXPECT_EQ(FindWindowA(nullptr, "Someone Else"), nullptr);
  // The helper's input pipe is still open at this point, so it is the kill that ends the program,
  // not the end of its input.
  child.KillGroup();
  EXPECT_EQ(FindWindowA(nullptr, "Quenby"), nullptr) << "a dead process's title does not count";
  close(to_child);
  close(from_child);
}

TEST_F(FindWindowTest, AnotherProcessTracesWhatItShowsAndAnswersOnItsSocket) {
  int to_child = -1, from_child = -1;
  lvtest::ChildProcess helper = StartWindowHelper(&to_child, &from_child, {"LUMIVOX_UI_TRACE=1"});
  const pid_t child = helper.pid();
  // The stream takes over from_child, so the fclose at the end closes the descriptor and it must
  // not be closed separately.
  FILE* out = fdopen(from_child, "r");
  std::string trace;
  char line[512];
  while (fgets(line, sizeof line, out) != nullptr && std::string(line) != "ready\n") trace += line;
  EXPECT_NE(trace.find("lumivox-ui: control socket " + platform::ui::ControlSocketPathFor(child)),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("lumivox-ui: window \"Quenby\" created"), std::string::npos) << trace;
  // The process id directs the command-line tool to the helper's socket rather than to the one of
  // this test process.
  std::string command =
      lvtest::ProgramDir() + "/lumivox-ui --pid " + std::to_string(child) + " ping windows";
  FILE* cli = popen(command.c_str(), "r");
  ASSERT_NE(cli, nullptr);
  std::string replies;
  while (fgets(line, sizeof line, cli) != nullptr) replies += line;
  EXPECT_EQ(pclose(cli), 0);
  EXPECT_NE(replies.find("ok headless\n"), std::string::npos) << replies;
  EXPECT_NE(replies.find("title=\"Quenby\" visible=0"), std::string::npos) << replies;
  close(to_child);  // the helper ends normally and takes its socket away
  // Waiting for the helper's end comes before the check of its socket path, which could otherwise
  // still find the file there.
  helper.Wait();
  fclose(out);
  EXPECT_NE(access(platform::ui::ControlSocketPathFor(child).c_str(), F_OK), 0);
}

// Each case runs in a program of its own that starts the framework itself, so that the signal
// reaches only it (ui_window_helper --session).
TEST(EndOfSessionTest, SignalsArriveAsQueryThenEndAndEndTheLoop) {
  constexpr int kSurvived = 42;  // the helper's loop went on after the end of the session
  struct Case {
    int signal_number;
    LPARAM kind;
    bool registered;
    int exit_code;
  };
  const std::string helper = lvtest::TestBinaryDir() + "/ui_window_helper";
  // Only SIGHUP with registered set is meant to leave the loop running and give 42. The same
  // signal without it, and SIGTERM either way, must end the loop with exit code 0.
  for (Case c : {Case{SIGTERM, 0, false, 0}, Case{SIGTERM, 0, true, 0},
                 Case{SIGHUP, ENDSESSION_LOGOFF, false, 0},
                 Case{SIGHUP, ENDSESSION_LOGOFF, true, kSurvived}}) {
    const std::string signal_number = std::to_string(c.signal_number);
    const std::string kind = std::to_string(c.kind);
    const char* registered = c.registered ? "1" : "0";
    lvtest::ChildProcess child({helper, "--session", signal_number, kind, registered});
    child.Wait();
    const int status = child.RawStatus();
    // A helper killed by the signal itself would not count as exited, so this check shows that the
    // signal was handled and the program ended by its own exit.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.signal_number;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code)
        << "signal " << c.signal_number << " registered " << c.registered;
  }
}

}  // namespace
