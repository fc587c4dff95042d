// lumivox-tray: the Lumivox Receiver controller.
#include "app/main_frame.h"
#include "app/tray_app.h"

int main(int argc, char** argv) {
  // The tray icon and the frame's registry access outlive the application object, as the
  // program's module-wide objects do.
  CTrayModule module;
  CTrayApp app;
  return win::AfxWinMain(app, argc, argv);
}
