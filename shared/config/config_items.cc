// The item table and the launcher list of CPLRegistryAccess.
#include <cstdio>
#include <cstring>

#include "platform/registry/registry.h"
#include "shared/config/pl_registry_access.h"
#include "shared/config/registry_key.h"

namespace {

constexpr const char* kProductKey = "SOFTWARE\\Brenmoor\\Lumivox Receiver";
constexpr const char* kLauncherKeyName = "\\PLLAUNCHER";
constexpr const char* kLauncherValuePrefix = "Launcher";
// Command lines are shorter than this; entries are read into buffers of kLauncherEntrySize bytes.
constexpr std::size_t kMaxCommandLineLength = 255;
constexpr win::DWORD kLauncherEntrySize = 300;

enum class ItemType { kNumber, kText };

struct ConfigItemDefinition {
  ConfigItemId id;
  // Begins with its own backslash because CopyBounded joins it to the product key with nothing
  // between them.
  const char* keyName;    // appended to the product key
  const char* readName;   // value read by GetItemRegistry
  const char* writeName;  // value written by SetItemRegistry; null: read only
  ItemType type;
};

// The constant's own spelling becomes both registry value names, so renaming a constant in
// ConfigItem makes the item use a different stored value.
#define PL_ITEM(name, key, type) \
  { ConfigItem::name, key, #name, #name, ItemType::type }

// Identifiers must be unique, as FindItem stops at the first match, and stay below
// ConfigItem::Launcher, as GetItemRegistry asks this table before it tries the launcher range. Two
// rows are spelled out because the macro can only give equal names for both directions.
constexpr ConfigItemDefinition kItems[] = {
    PL_ITEM(PLDebugLogLevel, "\\PLRE", kNumber),
    PL_ITEM(PLReleaseLogLevel, "\\PLRE", kNumber),
    PL_ITEM(PLPeriodStats, "\\PLRE", kNumber),
    PL_ITEM(PLUseAlarmFile, "\\PLRE", kNumber),
    PL_ITEM(PLSingleLogFile, "\\PLRE", kNumber),
    PL_ITEM(PLStartupParams, "\\PLRE", kNumber),
    PL_ITEM(PLMinDiskSpace, "\\PLRE", kNumber),
    PL_ITEM(PLForceChannelScan, "\\PLRE", kNumber),
    PL_ITEM(PLDidavaPipMsg, "\\PLRE", kNumber),
    PL_ITEM(PLProbeDataChannel, "\\PLRE", kNumber),
    PL_ITEM(PLB8SvcNbr, "\\PLRE", kNumber),
    PL_ITEM(PLB8DataChannel, "\\PLRE", kNumber),
    PL_ITEM(PLMaxPeriodProbeTime, "\\PLRE", kNumber),
    PL_ITEM(PLMaxPeriodProbeBroadcaster, "\\PLRE", kNumber),
    PL_ITEM(PLSingleAlarmFile, "\\PLRE", kNumber),
    PL_ITEM(PLEndChannelScan, "\\PLRE", kNumber),
    PL_ITEM(PLCategoryDebugLevel, "\\PLRE", kNumber),
    PL_ITEM(PLTransportDllName, "\\PLRE\\DCD_0", kText),
    PL_ITEM(PLTransportNbPacket, "\\PLRE\\DCD_0", kNumber),
    PL_ITEM(PLEnableRandomizing, "\\PLRE\\DCD_0", kNumber),
    PL_ITEM(PLTemporaryDirName, "\\PLRE\\DCD_0", kText),
    PL_ITEM(PLRcvTimeout, "\\PLRE\\DCD_0", kNumber),
    {ConfigItem::NbItemFifo, "\\PLCLIENT", "NbItemFifo", "PLNbItemFifo", ItemType::kNumber},
    {ConfigItem::DebugLevel, "\\PLCLIENT", "DebugLevel", nullptr, ItemType::kNumber},
    PL_ITEM(FullPath, "\\PLM", kText),
    PL_ITEM(StopTimeOut, "\\PLM", kNumber),
    PL_ITEM(ReinitReceptionTime, "\\PLM", kText),
    PL_ITEM(DelayBetweenRetry, "\\PLM", kNumber),
    PL_ITEM(StartupDelay, "\\PLM", kNumber),
    PL_ITEM(PLUpgradeProgram, "\\PLSYSTRAY", kText),
    PL_ITEM(PLDisplayAutoScanChannelStatus, "\\PLSYSTRAY", kText),
    PL_ITEM(PLLaunchOnDoubleClick, "\\PLSYSTRAY", kText),
};

#undef PL_ITEM

const ConfigItemDefinition* FindItem(ConfigItemId id) {
  for (const ConfigItemDefinition& item : kItems) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Cuts the joined text to size - 1 characters and still ends it with a zero, for which size must
// be at least 1. Without second it is a plain copy.
void CopyBounded(char* destination, std::size_t size, const char* first, const char* second = "") {
  std::snprintf(destination, size, "%s%s", first, second);
}

// "Launcher<n>"; n is the unsigned decimal of the item's offset from the list's first identifier.
void LauncherValueName(unsigned long n, char* name, std::size_t size) {
  std::snprintf(name, size, "%s%lu", kLauncherValuePrefix, n);
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  }
  // The loop stops where either text ends, so this holds only when both have ended: "run" against
  // "run2" compares the zero with '2' and gives false.
  return *a == *b;
}

// The launcher key, opened with full access; it is never created here.
win::LONG OpenLauncherKey(RegistryKey* key) {
  char path[CPLRegistryAccess::kNameSize];
  CopyBounded(path, sizeof path, kProductKey, kLauncherKeyName);
  return key->Open(path, win::KEY_ALL_ACCESS);
}

// Reads entry n as a text; false when it is missing or does not fit the entry buffer.
bool ReadLauncherEntry(win::HKEY key, unsigned long n, char (&text)[kLauncherEntrySize + 1]) {
  // Room for the longest name: 8 letters of prefix, at most 20 digits of a 64-bit number and the
  // zero make 29.
  char name[32];
  LauncherValueName(n, name, sizeof name);
  win::DWORD type = 0;
  // One byte less than the array, which leaves index 300 free for the zero added below.
  win::DWORD size = kLauncherEntrySize;
  if (win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(text), &size) !=
      win::ERROR_SUCCESS) {
    return false;
  }
  text[size] = '\0';  // a text stored without its zero still ends here
  return true;
}

bool LauncherEntryExists(win::HKEY key, unsigned long n) {
  char name[32];
  LauncherValueName(n, name, sizeof name);
  // No data is asked for, so only presence counts: an empty entry, or one too long for
  // ReadLauncherEntry, exists too.
  return win::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == win::ERROR_SUCCESS;
}

// Stores the closing zero as well, so "" is written as one byte: the entry stays present with an
// empty text, which CompactLauncherEntries takes as the mark of a removed one.
bool WriteLauncherEntry(win::HKEY key, unsigned long n, const char* text) {
  char name[32];
  LauncherValueName(n, name, sizeof name);
  return win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                             static_cast<win::DWORD>(std::strlen(text) + 1)) == win::ERROR_SUCCESS;
}

bool DeleteLauncherEntry(win::HKEY key, unsigned long n) {
  char name[32];
  LauncherValueName(n, name, sizeof name);
  return win::RegDeleteValueA(key, name) == win::ERROR_SUCCESS;
}

}  // namespace

int CPLRegistryAccess::GetItemRegistry(ConfigItemId itemId, unsigned long /*reserved*/,
                                       unsigned long size, void* buffer) {
  LogDebugTrace(1, 6, "Start GetItemRegistry function in CPLRegistryAccess object");
  if (!Lock()) return 0;
  // For an unknown identifier the path stays at the bare product key and m_ValueName keeps its
  // earlier content, as no typed operation runs.
  CopyBounded(m_KeyPath, sizeof m_KeyPath, kProductKey);
  int result = 0;
  if (const ConfigItemDefinition* item = FindItem(itemId)) {
    CopyBounded(m_KeyPath, sizeof m_KeyPath, kProductKey, item->keyName);
    CopyBounded(m_ValueName, sizeof m_ValueName, item->readName);
    result =
        item->type == ItemType::kNumber ? GetDwordKey(size, buffer) : GetStringKey(size, buffer);
  } else if (itemId >= ConfigItem::Launcher) {
    CopyBounded(m_KeyPath, sizeof m_KeyPath, kProductKey, kLauncherKeyName);
    // Identifier 10003 has offset 3 and reads "Launcher3".
    LauncherValueName(itemId - ConfigItem::Launcher, m_ValueName, sizeof m_ValueName);
    result = GetStringKey(size, buffer);
  }
  // A failed release turns even a good read into 0, although the buffer has been filled by then.
  if (!Unlock()) return 0;
  return result;
}

int CPLRegistryAccess::SetItemRegistry(ConfigItemId itemId, unsigned long /*reserved*/,
                                       unsigned long size, void* data) {
  LogDebugTrace(1, 6, "Start SetItemRegistry function in CPLRegistryAccess object");
  if (!Lock()) return 0;
  CopyBounded(m_KeyPath, sizeof m_KeyPath, kProductKey);
  int result = 0;
  const ConfigItemDefinition* item = FindItem(itemId);
  // Launcher identifiers are not in the table, so they end with 0 here, like read-only items; the
  // list is changed through AddLauncherEntry and RemoveLauncherEntry.
  if (item != nullptr && item->writeName != nullptr) {
    CopyBounded(m_KeyPath, sizeof m_KeyPath, kProductKey, item->keyName);
    CopyBounded(m_ValueName, sizeof m_ValueName, item->writeName);
    result = item->type == ItemType::kNumber ? SetDwordKey(size, data) : SetStringKey(size, data);
  }
  if (!Unlock()) return 0;
  return result;
}

// Not found is 0 with the error code untouched, while a null or overlong command line, or a
// launcher key that cannot be opened, sets the code. The walk ends at the first number that cannot
// be read, so the list relies on numbers without gaps.
int CPLRegistryAccess::FindLauncherEntry(const char* commandLine) {
  RegistryKey key;
  if (commandLine == nullptr || std::strlen(commandLine) >= kMaxCommandLineLength ||
      OpenLauncherKey(&key) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  bool found = false;
  char text[kLauncherEntrySize + 1];
  for (unsigned long n = 0; ReadLauncherEntry(key.get(), n, text); ++n) {
    if (EqualIgnoringCase(text, commandLine)) found = true;
  }
  return found ? 1 : 0;
}

// A command line already in the list is refused with the same error code as a failed write.
int CPLRegistryAccess::AddLauncherEntry(const char* commandLine) {
  if (commandLine == nullptr || std::strlen(commandLine) >= kMaxCommandLineLength ||
      FindLauncherEntry(commandLine)) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  RegistryKey key;
  if (OpenLauncherKey(&key) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  // Taking the lowest free number leaves no gap: with Launcher0 and Launcher1 present, the new
  // entry becomes Launcher2.
  unsigned long n = 0;
  while (LauncherEntryExists(key.get(), n)) ++n;
  if (!WriteLauncherEntry(key.get(), n, commandLine)) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  return 1;
}

int CPLRegistryAccess::RemoveLauncherEntry(const char* commandLine) {
  RegistryKey key;
  if (commandLine == nullptr || std::strlen(commandLine) >= kMaxCommandLineLength ||
      OpenLauncherKey(&key) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  int result = 0;
  char text[kLauncherEntrySize + 1];
  for (unsigned long n = 0; ReadLauncherEntry(key.get(), n, text); ++n) {
    // Matches are blanked, not deleted, since a missing number would end this walk and hide the
    // entries behind it. Duplicates are blanked in the same walk.
    if (EqualIgnoringCase(text, commandLine) && WriteLauncherEntry(key.get(), n, "")) result = 1;
  }
  key.Close();
  // The result tells only whether a match was blanked; the outcome of the compaction does not
  // change it.
  CompactLauncherEntries();
  return result;
}

int CPLRegistryAccess::CompactLauncherEntries() {
  RegistryKey key;
  if (OpenLauncherKey(&key) != win::ERROR_SUCCESS) {
    SetError(PL_REGISTRY_SET_VALUE_FAILED);
    return 0;
  }
  unsigned long count = 0;
  while (LauncherEntryExists(key.get(), count)) ++count;

  // Each pass moves the first empty entry to the end of the list, shifting the entries behind it
  // down by one, and deletes it there.
  char text[kLauncherEntrySize + 1];
  char next[kLauncherEntrySize + 1];
  // One pass drops at most one empty entry, so several need several passes: "", "", C becomes "",
  // C after the first and C after the second.
  for (unsigned long pass = 1; pass < count; ++pass) {
    for (unsigned long i = 0; ReadLauncherEntry(key.get(), i, text); ++i) {
      if (text[0] != '\0') continue;
      // The gap travels along with i: A, "", C becomes A, C, "" at i = 1, and at i = 2 nothing
      // follows, so Launcher2 is deleted.
      if (ReadLauncherEntry(key.get(), i + 1, next)) {
        WriteLauncherEntry(key.get(), i + 1, "");
        if (!WriteLauncherEntry(key.get(), i, next)) break;
      } else if (!DeleteLauncherEntry(key.get(), i)) {
        break;
      }
    }
  }
  return 1;
}
