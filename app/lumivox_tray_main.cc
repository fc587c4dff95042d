// lumivox-tray: the Lumivox Receiver controller.
#include <cstdio>
#include <string>

#include "app/first_run.h"
#include "app/main_frame.h"
#include "app/tray_app.h"
#include "platform/standard_options.h"
#include "resources/catalogue.h"

namespace {

constexpr char kUsage[] =
    "Usage: lumivox-tray [STOP]\n"
    "The Lumivox Receiver controller: one icon in the desktop's tray that starts, stops and\n"
    "commands the receiver of this user's session. One controller runs per user; a second one\n"
    "ends at once and says so on standard error.\n"
    "\n"
    "  STOP       ask the running controller to close the receiver and end, and wait for it\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Environment: LUMIVOX_UI (qt, the default, or headless), LUMIVOX_RUNTIME_DIR,\n"
    "LUMIVOX_REGISTRY, LUMIVOX_OS_VERSION; see lumivox-tray(1).\n"
    "Exit status: 0; 1 without a display, on an unsupported system, or when STOP found no\n"
    "controller or the controller did not end.\n";

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "lumivox-tray", kUsage)) return 0;
  // The controller's strings, menus, dialog templates and icons, as its module would carry them.
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  // The tray icon and the frame's registry access outlive the application object, as the
  // program's module-wide objects do.
  CTrayModule module;
  // A failed preparation leaves the controller to its own messages about the missing values.
  std::string error, done;
  if (!PrepareFirstRun(InstalledStandinFolder(), &error, &done)) {
    std::fprintf(stderr, "lumivox-tray: the first run's set-up failed: %s\n", error.c_str());
  } else if (!done.empty()) {
    std::fprintf(stderr, "lumivox-tray: first run: %s\n", done.c_str());
  }
  CTrayApp app;
  return win::AfxWinMain(app, argc, argv);
}
