#include "platform/console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace win {
namespace {

// Signals reach the handlers through a pipe: a signal handler may only write, and the handlers
// run as ordinary code on the dispatch thread.
struct CtrlState {
  std::mutex mutex;
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignore_ctrl_c = false;
  bool installed = false;
  int pipe_write = -1;
  int pipe_read = -1;
};

CtrlState& State() {
  static CtrlState* state = new CtrlState;  // outlives every static destructor: the thread runs on
  return *state;
}

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] ssize_t written = write(State().pipe_write, &byte, 1);
  errno = saved_errno;
}

void RunDefaultAction(int signal_number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

void DispatchSignals() {
  CtrlState& state = State();
  for (;;) {
    unsigned char byte = 0;
    ssize_t got = read(state.pipe_read, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return;
    const int signal_number = byte;
    const DWORD ctrl_type = signal_number == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore = false;
    {
      std::lock_guard lock(state.mutex);
      handlers = state.handlers;
      ignore = ctrl_type == CTRL_C_EVENT && state.ignore_ctrl_c;
    }
    if (ignore) continue;
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) {
      handled = (*it)(ctrl_type) != FALSE;
    }
    if (!handled) RunDefaultAction(signal_number);
  }
}

// Called with the state's lock held.
bool Install(CtrlState& state) {
  if (state.installed) return true;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  state.pipe_read = fds[0];
  state.pipe_write = fds[1];
  // The dispatch thread takes the signals: they are blocked in the installing thread (the main
  // thread, as a rule, and every thread it starts from now on) and unblocked in the dispatch
  // thread, whose read() they interrupt (no SA_RESTART). ThreadSanitizer runs a handler only when
  // the thread that took the signal returns from a call it knows, which a thread asleep in a futex
  // wait, or in a restarted read(), never does.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    DispatchSignals();
  }).detach();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  state.installed = true;
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  CtrlState& state = State();
  std::lock_guard lock(state.mutex);
  if (!Install(state)) return FALSE;
  if (handler == nullptr) {
    state.ignore_ctrl_c = add != FALSE;
    return TRUE;
  }
  if (add) {
    state.handlers.push_back(handler);
    return TRUE;
  }
  auto it = std::find(state.handlers.rbegin(), state.handlers.rend(), handler);
  if (it == state.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  state.handlers.erase(std::next(it).base());
  return TRUE;
}

}  // namespace win
