// LaunchLog.exe: a program of the launcher list. Each start appends one line to launcher.log in the
// receiver's installation directory (FullPath): the local time and the arguments it was given, the
// controller's switch (/START, /STOP, /BOOTUP, /SHUTDOWN) last.
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/file/text_file.h"
#include "platform/last_error.h"
#include "platform/standard_options.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/window.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

using namespace win;

constexpr UINT IDS_LOG_FILE = 1;
constexpr UINT IDS_NO_FULL_PATH = 2;
constexpr UINT IDS_CANNOT_WRITE = 3;

constexpr res::StringEntry kStrings[] = {
    {IDS_LOG_FILE, "launcher.log"},
    {IDS_NO_FULL_PATH,
     "LaunchLog.exe: the installation directory (FullPath) cannot be read from the registry"},
    {IDS_CANNOT_WRITE, "LaunchLog.exe: cannot append to %s (error %lu)"},
};
const res::Catalogue kCatalogue{kStrings, {}, {}, {}, {}};

constexpr char kUsage[] =
    "Usage: LaunchLog.exe [ARGUMENT...]\n"
    "A stand-in program of the controller's launcher list: each start appends one line to\n"
    "launcher.log in the installation directory (FullPath), with the local time and its\n"
    "arguments, the controller's switch (/START, /STOP, /BOOTUP or /SHUTDOWN) last.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "Exit status: 0; 1 when FullPath cannot be read or the log cannot be written.\n";

}  // namespace

int main(int argc, char** argv) {
  if (platform::AnswerStandardOption(argc, argv, "LaunchLog.exe", kUsage)) return 0;
  AfxSetResourceCatalogue(&kCatalogue);
  char directory[500] = "";
  {
    CPLRegistryAccess registry;
    if (registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof directory, directory) == 0) {
      std::fprintf(stderr, "%s\n", AfxLoadString(IDS_NO_FULL_PATH).c_str());
      return 1;
    }
  }
  directory[sizeof directory - 1] = '\0';
  std::string path = std::string(directory) + "\\" + AfxLoadString(IDS_LOG_FILE);
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  std::string line = stamp;
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  // One write of the whole line, so that programs of the list started together never mix theirs.
  platform::TextFile log;
  if (!log.Open(path, platform::TextFile::Mode::kAppend) || !log.Write(line + "\n") ||
      !log.Close()) {
    unsigned long error = GetLastError();
    std::string format = AfxLoadString(IDS_CANNOT_WRITE);
    std::fprintf(stderr, format.c_str(), path.c_str(), error);
    std::fprintf(stderr, "\n");
    return 1;
  }
  return 0;
}
