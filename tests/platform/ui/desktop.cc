/*
 * Runs the Qt user interface on a private X server, works it with xdotool and judges it by the
 * pixels of screenshots. Constructing a Desktop starts Xvfb and puts its display into this
 * process's environment, which has to happen before QtBackendTest::SetUp starts the backend.
 * Pictures are written to the scratch folder first, and those worth keeping are copied from there
 * to a folder beside the test binary.
 */
#include "tests/platform/ui/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "platform/ui/resource_types.h"
#include "resources/catalogue.h"

namespace lvtest {
namespace {

using platform::ui::Picture;

// Copies picture `name` of the scratch folder to `dir`/`kept_name` at once, so that a reader of
// `dir` never finds half a picture.
std::string CopyPicture(const std::string& name, const std::string& dir,
                        const std::string& kept_name) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  // The pid keeps processes that store the same picture off each other's temporary file, and
  // staying within `dir` lets the rename replace the old picture in one step.
  const std::string temp = dir + "/." + kept_name + "." + std::to_string(getpid());
  std::filesystem::copy_file(ScratchPicture(name), temp,
                             std::filesystem::copy_options::overwrite_existing, ignored);
  std::filesystem::rename(temp, dir + "/" + kept_name, ignored);
  return dir + "/" + kept_name;
}

std::string KeptPicturesDir() {
  return TestBinaryDir() + "/pictures";
}

Picture ReadBack(bool saved, const std::string& name) {
  Picture picture;
  EXPECT_TRUE(saved) << "picture " << name << " was not taken";
  // Testing `saved` first keeps a file left under this name by an earlier picture from being
  // loaded as the new one.
  EXPECT_TRUE(saved && platform::ui::LoadPicture(ScratchPicture(name), &picture))
      << "picture " << name << " does not read back";
  KeepPicture(name);
  return picture;
}

}  // namespace

// True means only that the program was started, not that it is ready. Callers wait for that
// themselves.
bool SpawnQuietly(std::optional<ChildProcess>* child, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env) {
  ChildOptions options;
  options.env = env;
  options.output_file = "/dev/null";
  options.errors_too = true;
  child->emplace(argv, options);
  return (*child)->Started();
}

// Does nothing when no child is held, so StopTray may be followed by the destructor.
void StopGently(std::optional<ChildProcess>* child) {
  if (!child->has_value()) return;
  (*child)->Signal(SIGTERM);
  (*child)->Wait();
  child->reset();
}

Desktop::Desktop() {
  int fds[2];
  if (pipe(fds) != 0) return;
  // Only the read end closes on exec: Xvfb must inherit the write end, whose number -displayfd
  // names.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // -noreset: by default the server resets whenever its last client leaves and refuses whoever
  // connects meanwhile; with several displays starting at once, that failed now and then the first
  // program a test started on its display.
  SpawnQuietly(&xvfb_, {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0",
                        "1024x768x24", "-nolisten", "tcp"});
  // With this copy left open, the read below would never see the end of the pipe if Xvfb died
  // without writing.
  close(fds[1]);
  char buffer[16] = {};
  std::size_t got = 0;
  // The number may come in pieces, so reading goes on to the line end, the end of the pipe or a
  // full buffer.
  while (got < sizeof buffer - 1) {
    ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (buffer[got - 1] == '\n') break;
  }
  close(fds[0]);
  if (got == 0) return;
  // "99\n" becomes ":99".
  display_ = ":" + std::string(buffer, got - (buffer[got - 1] == '\n' ? 1 : 0));
  setenv("DISPLAY", display_.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // No session bus: Qt's tray icon then embeds itself in the XEmbed tray.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumivox-test-bus", 1);
}

Desktop::~Desktop() {
  // The tray is a client of the X server, so it goes first.
  StopGently(&tray_);
  StopGently(&xvfb_);
}

Desktop& Desktop::Shared() {
  static Desktop desktop;
  return desktop;
}

bool Desktop::StartTray() {
  if (tray_.has_value()) return true;
  const bool started = SpawnQuietly(
      &tray_, {"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
               "96", "--heighttype", "pixel", "--height", "32", "--SetDockType", "true",
               "--transparent", "false", "--tint", "0xffffff"});
  return started &&
         Eventually([&] { return Run("xdotool search --classname trayer >/dev/null 2>&1") == 0; });
}

void Desktop::StopTray() {
  StopGently(&tray_);
}

// Gives the command's exit status, or -1 if it did not exit normally. The DISPLAY prefix reaches
// only the first command of a shell list.
int Desktop::Run(const std::string& command) const {
  std::string line = "DISPLAY=" + display_ + " " + command;
  int status = system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Desktop::Screenshot(const std::string& name, Picture* picture, const std::string& crop) const {
  // +repage drops the crop's offset, so that the picture's own corner is its origin.
  const std::string part = crop.empty() ? "" : "-crop " + crop + " +repage ";
  return Run("import -window root " + part + ScratchPicture(name)) == 0 &&
         platform::ui::LoadPicture(ScratchPicture(name), picture);
}

// Each try takes the picture again under the same name, leaving the last one on disk. `before`
// should show the same crop.
bool Desktop::PopupShows(const Picture& before, const std::string& name,
                         const std::string& crop) const {
  Picture now;
  return Eventually(
      [&] { return Screenshot(name, &now, crop) && ChangedPixels(before, now) > 2000; });
}

// There is no pause between attempts, so `opened` has to do its own waiting; otherwise the next
// click follows at once.
bool Desktop::RightClickUntil(int x, int y, const std::function<bool()>& opened) const {
  const std::string click =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3";
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Run(click) == 0 && opened()) return true;
  }
  return false;
}

std::string Desktop::FocusedWindowTitle() const {
  // Run returns only a status, so the title comes back through a file.
  const std::string title = ScratchDir() + "/focused-window-title";
  if (Run("xdotool getwindowfocus getwindowname >" + title + " 2>/dev/null") != 0) return "";
  std::string text = FileContents(title);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TrayIconPixels TrayIconOnScreen(const Picture& screen) {
  TrayIconPixels icon;
  long sum_x = 0, sum_y = 0;
  // Only the bottom right corner is searched, where StartTray docks the tray: on the 1024x768
  // screen, x from 824 and y from 708.
  for (int y = std::max(0, screen.height - 60); y < screen.height; ++y) {
    for (int x = std::max(0, screen.width - 200); x < screen.width; ++x) {
      const unsigned c = screen.At(x, y);
      if (IsLogo(c)) {
        ++icon.logo;
        sum_x += x;
        sum_y += y;
      }
      icon.red += IsRed(c);
    }
  }
  // The icon's position is the mean of its logo pixels. Without any, the division is skipped and
  // the position keeps its initial value.
  if (icon.logo > 0) {
    icon.x = static_cast<int>(sum_x / icon.logo);
    icon.y = static_cast<int>(sum_y / icon.logo);
  }
  return icon;
}

std::ostream& operator<<(std::ostream& out, const TrayIconPixels& icon) {
  return out << "logo pixels " << icon.logo << ", red pixels " << icon.red;
}

std::string ScratchPicture(const std::string& name) {
  return ScratchDir() + "/" + name;
}

void KeepPicture(const std::string& name) {
  CopyPicture(name, KeptPicturesDir(), name);
}

std::string KeepFailedPicture(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix =
      test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "";
  // Parameterized test names contain slashes, which would be taken for directories: "A/B.C/0"
  // becomes "A-B.C-0".
  std::replace(prefix.begin(), prefix.end(), '/', '-');
  return CopyPicture(name, KeptPicturesDir() + "/failed", prefix + "-" + name);
}

Picture KeptWindowPicture(::HWND__* hwnd, const std::string& name) {
  return ReadBack(platform::ui::SaveWindowPicture(hwnd, ScratchPicture(name)), name);
}

Picture KeptBoxPicture(const std::string& name) {
  return ReadBack(platform::ui::SaveBoxPicture(0, ScratchPicture(name)), name);
}

void QtBackendTest::SetUp() {
  ASSERT_TRUE(desktop_.ok()) << "Xvfb did not start";
  // The catalogue and both variables are set before StartBackend, so that they are in place when
  // it runs.
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  setenv("LUMIVOX_UI", "qt", 1);
  setenv("LUMIVOX_UI_CONTROL", "1", 1);
  std::string error;
  ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
}

}  // namespace lvtest
