#include "receiver/launcher.h"

#include <cstring>
#include <vector>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

// The launcher list's entries are read into buffers of this size.
constexpr unsigned long kLauncherEntrySize = 300;

}  // namespace

win::BOOL StartOutsideProgram(const std::string& commandLine, const char* currentDirectory) {
  // CreateProcessA may write into its command line.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  win::STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  if (!win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::FALSE,
                           win::NORMAL_PRIORITY_CLASS, nullptr, currentDirectory, &startup,
                           &info)) {
    return win::FALSE;
  }
  win::CloseHandle(info.hThread);
  win::CloseHandle(info.hProcess);
  return win::TRUE;
}

win::DWORD RunLauncher(const char* switchText) {
  for (ConfigItemId n = 0;; ++n) {
    char entry[kLauncherEntrySize] = "";
    {
      // Each read has a registry access object of its own, so that the list is read as it is now
      // by whichever thread runs it.
      CPLRegistryAccess registry;
      if (registry.GetItemRegistry(ConfigItem::Launcher + n, 0, sizeof entry, entry) == 0) {
        return 1;
      }
    }
    entry[sizeof entry - 1] = '\0';
    if (entry[0] == '\0') continue;
    // A program that does not start keeps none of the others from being told.
    StartOutsideProgram(std::string(entry) + " " + switchText);
  }
}
