// The commands that start outside programs: the upgrade program, the quality meter and the
// double-click program, and the upgrade announcement's check.
#include <string>

#include "hub/controller_state.h"
#include "hub/menu_enable_state.h"
#include "hub/message_catalogue.h"
#include "platform/kernel/kernel_objects.h"
#include "receiver/launcher.h"
#include "receiver/receiver_control.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"

namespace {

constexpr const char* kUpgradeEventName = "PLSYSTRAY_UPGRADE_AVAILABLE";
constexpr const char* kQualityMeterProgram = "\\Quality.exe";

// The data channel put on the quality meter's command line when PLB8DataChannel cannot be read.
constexpr win::DWORD kDefaultDataChannel = 0;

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

}  // namespace

void CReceiverControl::CloseHandleAtEnd::operator()(void* handle) const {
  win::CloseHandle(handle);
}

void CReceiverControl::CheckUpgrade() {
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

void CReceiverControl::RunUpgrade() {
  std::string program;
  bool read = ReadText(m_hub.FrameRegistryAccess(), ConfigItem::PLUpgradeProgram,
                       kUpgradeProgramSize, &program);
  // The announcement is used up whether or not the program starts.
  TheMenuEnableState().UpgradeEnabled = false;
  if (!read) {
    ShowCatalogueMessage(&Frame(), IDS_CANNOT_READ_REGISTRY);
    return;
  }
  if (!StartOutsideProgram(program)) ShowCatalogueMessage(&Frame(), IDS_UPGRADE_FAILED);
}

void CReceiverControl::RunQualityMeter() {
  CPLRegistryAccess& registry = m_hub.ApplicationRegistryAccess();
  std::string fullPath;
  if (!ReadText(registry, ConfigItem::FullPath, kFullPathSize, &fullPath)) {
    ShowCatalogueMessage(&Frame(), IDS_FULL_PATH_UNREADABLE);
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
    ShowCatalogueMessage(&Frame(), IDS_QUALITY_METER_FAILED);
  }
}

void CReceiverControl::RunDoubleClickProgram() {
  std::string program;
  if (!ReadText(m_hub.FrameRegistryAccess(), ConfigItem::PLLaunchOnDoubleClick,
                kDoubleClickProgramSize, &program)) {
    ShowCatalogueMessage(&Frame(), IDS_CANNOT_READ_REGISTRY);
    return;
  }
  if (!StartOutsideProgram(Lowered(program)))
    ShowCatalogueMessage(&Frame(), IDS_APPLICATION_FAILED);
}
