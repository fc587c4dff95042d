// A private X display for one test: Xvfb on a free display number, optionally with an XEmbed tray
// host (trayer). The Qt backend then runs against it as on a desktop. The tests take their pictures
// of it into the scratch folder and keep the ones worth showing in build/tests/pictures, from where
// scripts/pictures.sh copies them to docs/images.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/ui_testing.h"
#include "tests/platform/ui/picture_colours.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {

class Desktop {
 public:
  Desktop();
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

  // The display of this test process: the Qt backend keeps its first connection for the life of the
  // process, so every test of the process shares one display.
  static Desktop& Shared();

  // Starts trayer at the bottom-right corner of the screen (once) and waits until its window is
  // there; false when it does not come.
  bool StartTray();

  // Ends trayer, as when the panel goes away (the next StartTray starts a new one).
  void StopTray();

  // Runs a shell command on this display; its exit status.
  int Run(const std::string& command) const;

  // A screenshot of the screen, or of its part `crop` (ImageMagick's geometry, "WxH+X+Y"), taken
  // as picture `name` and read back.
  bool Screenshot(const std::string& name, platform::ui::Picture* picture,
                  const std::string& crop = "") const;

  // Waits until screenshot `name` (of `crop`, as for Screenshot) differs from `before` in more than
  // a popup's worth of pixels: a popup is open before the screen shows it.
  bool PopupShows(const platform::ui::Picture& before, const std::string& name,
                  const std::string& crop = "") const;

  // Right-clicks at (x, y) until `opened` holds. A tray host may show an icon a moment before it
  // passes clicks on to it, so a click that opened nothing is made again, as a user would; each
  // try gives `opened` its own generous wait.
  bool RightClickUntil(int x, int y, const std::function<bool()>& opened) const;

  // The title of the window that has the input focus ("" when none has).
  std::string FocusedWindowTitle() const;

 private:
  std::optional<ChildProcess> xvfb_;
  std::optional<ChildProcess> tray_;
  std::string display_;
};

// Starts `argv` into `child` with the test's environment and `env` ("NAME=value") added, its output
// thrown away; whether it started.
bool SpawnQuietly(std::optional<ChildProcess>* child, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env = {});

// Ends `child` as a desktop ends its programs, with SIGTERM, and waits for the end.
void StopGently(std::optional<ChildProcess>* child);

// The tray icon's pixels in the screen's bottom-right corner, where the tray hosts sit: how many
// are the logo's and the X's, and the centre of the logo.
struct TrayIconPixels {
  int logo = 0, red = 0, x = 0, y = 0;
  bool Stopped() const { return logo >= 20 && red >= 10; }
  bool Running() const { return logo >= 20 && red == 0; }
};
TrayIconPixels TrayIconOnScreen(const platform::ui::Picture& screen);
std::ostream& operator<<(std::ostream& out, const TrayIconPixels& icon);

// Where picture `name` is taken: the test's scratch folder.
std::string ScratchPicture(const std::string& name);

// Keeps picture `name` of the scratch folder in build/tests/pictures, replacing the one before.
void KeepPicture(const std::string& name);

// For a failure's message: keeps picture `name` in build/tests/pictures/failed, under the test's
// name, and returns where it is (the scratch folder goes with the test).
std::string KeepFailedPicture(const std::string& name);

// The picture of window `hwnd` as the Qt backend renders it, or of its newest message box, taken as
// picture `name`, read back and kept.
platform::ui::Picture KeptWindowPicture(::HWND__* hwnd, const std::string& name);
platform::ui::Picture KeptBoxPicture(const std::string& name);

// The Qt backend of the test process on the shared display, with the controller's resources, as the
// controller starts it.
class QtBackendTest : public ::testing::Test {
 protected:
  void SetUp() override;
  Desktop& desktop_ = Desktop::Shared();
};

}  // namespace lvtest
