// Upgrade.exe: the upgrade program the controller starts from its Upgrade command. It installs
// nothing: it says, in a message box and on standard output, which upgrade it would install and
// where. The upgrade is named by its arguments, as the registry value PLUpgradeProgram gives them.
#include <cstdio>
#include <string>

#include "platform/standard_options.h"
#include "platform/ui/application.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/window.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

using namespace win;

constexpr UINT IDS_CAPTION = 1;
constexpr UINT IDS_WOULD_INSTALL = 2;
constexpr UINT IDS_ANNOUNCED_UPGRADE = 3;
constexpr UINT IDS_UNKNOWN_DIRECTORY = 4;

constexpr res::StringEntry kStrings[] = {
    {IDS_CAPTION, "Lumivox Receiver Upgrade"},
    {IDS_WOULD_INSTALL, "This program would now install the upgrade %s into %s."},
    {IDS_ANNOUNCED_UPGRADE, "that was announced"},
    {IDS_UNKNOWN_DIRECTORY, "the installation directory (FullPath is not in the registry)"},
};
// Only the string table is filled; the message box needs no template of its own.
const res::Catalogue kCatalogue{kStrings, {}, {}, {}, {}};

constexpr char kUsage[] =
    "Usage: Upgrade.exe [UPGRADE...]\n"
    "The stand-in of the upgrade program that the controller's Upgrade command starts. It\n"
    "installs nothing: it says in a message box, and on standard output, that it would install\n"
    "the upgrade its arguments name (the announced one without any) into the installation\n"
    "directory (FullPath).\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0 once the box is closed.\n";

// Does all its work in InitInstance: builds one sentence from the string table, the command line
// and the registry, then prints and shows it.
class CUpgradeApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    // With no arguments the sentence reads "the upgrade that was announced".
    std::string upgrade = m_lpCmdLine.empty() ? AfxLoadString(IDS_ANNOUNCED_UPGRADE) : m_lpCmdLine;
    char directory[500] = "";
    CPLRegistryAccess registry;
    // A result of 0 means no value was had; a phrase that fits the sentence then takes the path's
    // place.
    if (registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof directory, directory) == 0) {
      std::snprintf(directory, sizeof directory, "%s",
                    AfxLoadString(IDS_UNKNOWN_DIRECTORY).c_str());
    }
    // A value that fills all 500 bytes may come without a terminator, and the "%s" below needs
    // one.
    directory[sizeof directory - 1] = '\0';
    char text[1200];
    // The format comes from the string table: its two "%s" must stay in the order upgrade,
    // directory. A longer text is cut to the buffer.
    std::snprintf(text, sizeof text, AfxLoadString(IDS_WOULD_INSTALL).c_str(), upgrade.c_str(),
                  directory);
    std::printf("Upgrade.exe: %s\n", text);
    // Flushed before the box, which blocks until it is closed; redirected output would otherwise
    // stay in the buffer until then.
    std::fflush(stdout);
    MessageBoxA(nullptr, text, AfxLoadString(IDS_CAPTION).c_str(), MB_OK | MB_ICONASTERISK);
    // FALSE ends the program without entering a message loop.
    return FALSE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "Upgrade.exe", kUsage)) return 0;
  // Set before the app runs, because InitInstance loads its strings from it.
  AfxSetResourceCatalogue(&kCatalogue);
  CUpgradeApp app;
  return AfxWinMain(app, argc, argv);
}
