// The end of the session from the process's signals: SIGTERM is a shutdown, SIGHUP a log-off.
#include "platform/ui/session_end.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform::ui {
namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int number) {
  unsigned char byte = static_cast<unsigned char>(number);
  ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  (void)ignored;
}

// Turns SIGTERM and SIGHUP into the end-of-session messages of the main window.
void EndOfSessionWatcher() {
  for (;;) {
    unsigned char number = 0;
    ssize_t n = read(g_signal_pipe[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    EndSession(number == SIGHUP ? SessionEnd::kLogOff : SessionEnd::kShutdown);
  }
}

}  // namespace

void InstallEndOfSession() {
  if (g_signal_pipe[0] >= 0) return;
  if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    fprintf(stderr, "lumivox-ui: no end of session from SIGTERM and SIGHUP: pipe2: %s\n",
            strerror(errno));
    return;
  }
  // The watcher takes the signals: they are blocked in the window thread (and the threads it
  // starts from now on) and unblocked in the watcher, whose read() they interrupt (no
  // SA_RESTART). ThreadSanitizer runs a handler only when the thread that took the signal returns
  // from a call it knows, which a window thread asleep in a futex wait may not do for long.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  std::thread([signals] {
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    EndOfSessionWatcher();
  }).detach();
}

}  // namespace platform::ui
