// lumivox-tray: the Lumivox Receiver controller.
#include "app/main_frame.h"
#include "app/tray_app.h"
#include "resources/catalogue.h"

int main(int argc, char** argv) {
  // The controller's strings, menus, dialog templates and icons, as its module would carry them.
  win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
  // The tray icon and the frame's registry access outlive the application object, as the
  // program's module-wide objects do.
  CTrayModule module;
  CTrayApp app;
  return win::AfxWinMain(app, argc, argv);
}
