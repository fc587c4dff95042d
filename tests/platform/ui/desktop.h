// A private X display for one test: Xvfb on a free display number, optionally with an XEmbed tray
// host (trayer). The Qt backend then runs against it as on a desktop.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace lvtest {

class Desktop {
 public:
  Desktop() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = fork();
    if (xvfb_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test, however the test ends
      std::string fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // -noreset: by default the server resets whenever its last client leaves and refuses whoever
      // connects meanwhile; with several displays starting at once, that failed now and then the
      // first program a test started on its display.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[16] = {};
    std::size_t got = 0;
    while (got < sizeof buffer - 1) {
      ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (buffer[got - 1] == '\n') break;
    }
    close(fds[0]);
    if (got == 0) return;
    display_ = ":" + std::string(buffer, got - (buffer[got - 1] == '\n' ? 1 : 0));
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No session bus: Qt's tray icon then embeds itself in the XEmbed tray.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumivox-test-bus", 1);
  }
  ~Desktop() {
    for (pid_t pid : {tray_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // The display of this test process: the Qt backend keeps its first connection for the life of the
  // process, so every test of the process shares one display.
  static Desktop& Shared() {
    static Desktop desktop;
    return desktop;
  }

  // Starts trayer at the bottom-right corner of the screen (once).
  bool StartTray() {
    if (tray_ > 0) return true;
    tray_ = fork();
    if (tray_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("trayer", "trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
             "--width", "96", "--heighttype", "pixel", "--height", "32", "--SetDockType", "true",
             "--transparent", "false", "--tint", "0xffffff", static_cast<char*>(nullptr));
      _exit(127);
    }
    return tray_ > 0;
  }

  // Ends trayer, as when the panel goes away (the next StartTray starts a new one).
  void StopTray() {
    if (tray_ <= 0) return;
    kill(tray_, SIGTERM);
    waitpid(tray_, nullptr, 0);
    tray_ = -1;
  }

  // Runs a shell command on this display; its exit status.
  int Run(const std::string& command) const {
    std::string line = "DISPLAY=" + display_ + " " + command;
    int status = system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t xvfb_ = -1;
  pid_t tray_ = -1;
  std::string display_;
};

}  // namespace lvtest
