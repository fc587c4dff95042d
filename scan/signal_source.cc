// The Signal Source command: runs the decoding software's setup program for the transport
// in use, waits for it, and when the user changed the source there, discards the broadcaster table
// and offers a new channel scan, since the channels found for the old source no longer apply.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "hub/message_catalogue.h"
#include "platform/file/file_api.h"
#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/profile/profile.h"
#include "scan/channel_scan.h"
#include "scan/signal_source.h"
#include "scan/table/broadcaster_table.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr win::DWORD kFullPathSize = 255;

// Whether `name` is a prefix of `full`, ignoring case; the empty name is a prefix of every name.
bool IsPrefixIgnoringCase(const char* name, const char* full) {
  return strncasecmp(name, full, std::strlen(name)) == 0;
}

std::string InstallPath(const std::string& directory, const char* relative) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + relative;
}

}  // namespace

const char* SetupProgramFor(const char* transportDllName, win::DWORD osKind) {
  if (IsPrefixIgnoringCase(transportDllName, "NABTSD32.DLL")) {
    return osKind == OsNt ? kNabtsSetupProgramNt : kNabtsSetupProgram;
  }
  if (IsPrefixIgnoringCase(transportDllName, "TRANSCAS.DLL")) return kCasSetupProgram;
  return nullptr;
}

win::WORD ReadDefaultSource(const std::string& settingsFile) {
  return static_cast<win::WORD>(win::GetPrivateProfileIntA(
      kDecoderSection, kDefaultSourceKey, kDefaultSourceMissing, settingsFile.c_str()));
}

void CChannelScan::RunSignalSource() {
  char fullPath[kFullPathSize] = {};
  if (!m_hub.FrameRegistryAccess().GetItemRegistry(ConfigItem::FullPath, 0, sizeof fullPath,
                                                   fullPath)) {
    ShowMessage(&m_hub.FrameWindow(), IDS_FULL_PATH_UNREADABLE, IDS_FULL_PATH_UNREADABLE_CAPTION,
                kBoxWarning, 1, win::IDOK);
    return;
  }
  fullPath[kFullPathSize - 1] = '\0';
  const std::string directory = fullPath;
  const char* program = SetupProgramFor(m_hub.TransportDllName(), m_hub.OsKind());
  if (program == nullptr) return;

  const std::string settingsFile = InstallPath(directory, kDecoderSettingsFile);
  const win::WORD oldSource = ReadDefaultSource(settingsFile);

  // The path in lower case, as the decoding software's installer names its programs; quoted, so
  // that a directory with blanks cannot make the system start another program on the way.
  std::string commandLine = InstallPath(directory, program);
  for (char& c : commandLine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  commandLine = "\"" + commandLine + "\"";
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION process{};
  if (!win::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, win::FALSE,
                           win::NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
    return;
  }
  const win::DWORD waited = win::WaitForSingleObject(process.hProcess, win::INFINITE);
  win::CloseHandle(process.hThread);
  win::CloseHandle(process.hProcess);
  if (waited == win::WAIT_FAILED) return;

  if (ReadDefaultSource(settingsFile) == oldSource) return;
  if (ShowCatalogueMessage(&m_hub.FrameWindow(), IDS_SIGNAL_SOURCE_CHANGED) == win::IDYES) {
    // No table is a table deleted: the scan is offered all the same.
    win::DeleteFileA(BroadcasterTablePath(directory).c_str());
    m_hub.OnScanChannels();
  } else {
    win::WritePrivateProfileStringA(kDecoderSection, kDefaultSourceKey,
                                    std::to_string(oldSource).c_str(), settingsFile.c_str());
  }
}
