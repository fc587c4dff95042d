// lumivox-tray: the Lumivox Receiver controller.
#include <cstdio>
#include <string>

#include "app/first_run.h"
#include "app/main_frame.h"
#include "app/tray_app.h"
#include "resources/catalogue.h"

int main(int argc, char** argv) {
  // The controller's strings, menus, dialog templates and icons, as its module would carry them.
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  // The tray icon and the frame's registry access outlive the application object, as the
  // program's module-wide objects do.
  CTrayModule module;
  // A failed preparation leaves the controller to its own messages about the missing values.
  std::string error;
  if (!PrepareFirstRun(InstalledStandinFolder(), &error))
    std::fprintf(stderr, "lumivox-tray: the first run's set-up failed: %s\n", error.c_str());
  CTrayApp app;
  return win::AfxWinMain(app, argc, argv);
}
