// The frame's commands that start outside programs: the upgrade program, the quality meter and the
// double-click program, and the upgrade announcement's check.
#include <string>

#include "app/main_frame.h"
#include "app/message_catalogue.h"
#include "app/tray_app.h"
#include "platform/kernel/kernel_objects.h"
#include "receiver/launcher.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr const char* kUpgradeEventName = "PLSYSTRAY_UPGRADE_AVAILABLE";
constexpr const char* kQualityMeterProgram = "\\Quality.exe";

// The data channel put on the quality meter's command line when PLB8DataChannel cannot be read.
constexpr win::DWORD kDefaultDataChannel = 0;

// Messages of the started programs.
constexpr win::UINT IDS_CANNOT_READ_REGISTRY = 57722;
constexpr win::UINT IDS_APPLICATION_FAILED = 57724;
constexpr win::UINT IDS_UPGRADE_FAILED = 57736;
constexpr win::UINT IDS_FULL_PATH_UNREADABLE = 57674;
constexpr win::UINT IDS_QUALITY_METER_FAILED = 57738;

// Buffer sizes of the items read here.
constexpr unsigned long kUpgradeProgramSize = 500;
constexpr unsigned long kDoubleClickProgramSize = 255;
constexpr unsigned long kFullPathSize = 500;
constexpr unsigned long kTransportDllNameSize = 255;

// Letters A to Z in lower case, everything else as it is.
std::string Lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Reads text item `item` into a buffer of `size` bytes preset to the empty text; false when the
// read failed (the text is then what the read left, normally empty).
bool ReadText(CPLRegistryAccess& registry, ConfigItemId item, unsigned long size,
              std::string* text) {
  std::string buffer(size, '\0');
  bool read = registry.GetItemRegistry(item, 0, size, buffer.data()) != 0;
  buffer.back() = '\0';
  text->assign(buffer.c_str());
  return read;
}

// The application object's registry access serves the quality meter; a frame without the
// controller's application object (under test) uses the frame's.
CPLRegistryAccess& QualityMeterRegistry() {
  if (auto* app = dynamic_cast<CTrayApp*>(win::AfxGetApp())) return app->m_RegistryAccess;
  return FrameRegistryAccess();
}

}  // namespace

void CMainFrame::CloseHandleAtEnd::operator()(void* handle) const {
  win::CloseHandle(handle);
}

void CMainFrame::CheckUpgrade() {
  win::HANDLE event = win::CreateEventA(nullptr, win::FALSE, win::FALSE, kUpgradeEventName);
  if (event == nullptr) return;
  // A wait that finds the announcement also takes it: the event resets itself.
  bool announced = win::WaitForSingleObject(event, 0) == win::WAIT_OBJECT_0;
  if (UpgradeEvent == nullptr) {
    UpgradeEvent.reset(event);
  } else {
    win::CloseHandle(event);
  }
  if (announced) TheMenuEnableState().UpgradeEnabled = true;
}

void CMainFrame::RunUpgrade() {
  std::string program;
  bool read =
      ReadText(FrameRegistryAccess(), ConfigItem::PLUpgradeProgram, kUpgradeProgramSize, &program);
  // The announcement is used up whether or not the program starts.
  TheMenuEnableState().UpgradeEnabled = false;
  if (!read) {
    ShowCatalogueMessage(this, IDS_CANNOT_READ_REGISTRY);
    return;
  }
  if (!StartOutsideProgram(program)) ShowCatalogueMessage(this, IDS_UPGRADE_FAILED);
}

void CMainFrame::RunQualityMeter() {
  CPLRegistryAccess& registry = QualityMeterRegistry();
  std::string fullPath;
  if (!ReadText(registry, ConfigItem::FullPath, kFullPathSize, &fullPath)) {
    ShowCatalogueMessage(this, IDS_FULL_PATH_UNREADABLE);
    return;
  }
  win::DWORD dataChannel = kDefaultDataChannel;
  if (registry.GetItemRegistry(ConfigItem::PLB8DataChannel, 0, sizeof dataChannel, &dataChannel) ==
      0) {
    dataChannel = kDefaultDataChannel;
  }
  std::string transportDll;
  ReadText(registry, ConfigItem::PLTransportDllName, kTransportDllNameSize, &transportDll);
  std::string commandLine = "\"" + fullPath + kQualityMeterProgram + "\" -D" +
                            std::to_string(dataChannel) + " -T" + transportDll;
  if (!StartOutsideProgram(Lowered(commandLine), fullPath.c_str())) {
    ShowCatalogueMessage(this, IDS_QUALITY_METER_FAILED);
  }
}

void CMainFrame::RunDoubleClickProgram() {
  std::string program;
  if (!ReadText(FrameRegistryAccess(), ConfigItem::PLLaunchOnDoubleClick, kDoubleClickProgramSize,
                &program)) {
    ShowCatalogueMessage(this, IDS_CANNOT_READ_REGISTRY);
    return;
  }
  if (!StartOutsideProgram(Lowered(program))) ShowCatalogueMessage(this, IDS_APPLICATION_FAILED);
}
