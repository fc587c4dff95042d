#include "app/first_run.h"

#include <vector>

#include "platform/file/directory.h"
#include "platform/file/file_api.h"
#include "platform/file/own_directory.h"
#include "platform/file/text_file.h"
#include "platform/registry/registry.h"
#include "shared/config/config_item.h"
#include "shared/config/pl_registry_access.h"
#include "tools/reg/reg_tool.h"

namespace {

constexpr char kDefaultsFile[] = "registry-defaults.reg";
constexpr char kFullPathToken[] = "@FULLPATH@";

bool Exists(const std::string& path) {
  return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A .reg string's own escapes for a path.
std::string RegString(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Backslash and quote each gain a leading backslash: a\b becomes a\\b.
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Call this right after the failing call, before another one can overwrite the last error.
std::string Failure(const std::string& what) {
  return what + " (error " + std::to_string(win::GetLastError()) + ")";
}

}  // namespace

std::string InstalledStandinFolder() {
  std::string program = platform::ProgramFilePath();
  std::string::size_type slash = program.find_last_of('/');
  if (slash == std::string::npos) return "";
  std::string folder = program.substr(0, slash) + "/" + LV_STANDINS_FROM_BIN;
  // The defaults file is the marker: a folder without it counts as not installed.
  return Exists(folder + "/" + kDefaultsFile) ? folder : "";
}

bool PrepareFirstRun(const std::string& standins, std::string* error, std::string* done) {
  char fullPath[500] = "";
  CPLRegistryAccess registry;
  if (standins.empty() ||
      registry.GetItemRegistry(ConfigItem::FullPath, 0, sizeof fullPath, fullPath)) {
    return true;
  }

  std::string defaults;
  if (!platform::ReadTextFile(standins + "/" + kDefaultsFile, &defaults)) {
    *error = "cannot read " + standins + "/" + kDefaultsFile;
    return false;
  }
  // The installation directory and everything in it are reached without following a link that
  // someone planted there, so that nothing is written outside it.
  platform::OwnDirectory install;
  platform::OwnDirectory config;  // where the receiver keeps its broadcaster table; empty so far
  if (!platform::OpenUserDataDirectory("receiver", &install, error) ||
      !install.OpenSubdirectory("CONFIG", &config, error)) {
    return false;
  }
  std::vector<std::string> names;
  if (!platform::ListDirectory(standins, &names)) {
    *error = Failure("cannot list " + standins);
    return false;
  }
  for (const std::string& name : names) {
    if (name == kDefaultsFile) continue;
    std::string from = standins + "/" + name;
    // What is there already stays: the user's settings, or a link made by an earlier try.
    bool placed = EndsWith(name, ".ini") ? install.PlaceCopy(name, from, error)
                                         : install.PlaceSymbolicLink(name, from, error);
    if (!placed) return false;
  }

  for (std::string::size_type at = defaults.find(kFullPathToken); at != std::string::npos;
       at = defaults.find(kFullPathToken, at)) {
    std::string value = RegString(install.Path());
    // sizeof counts the closing NUL, so 11 - 1 = 10 characters are replaced.
    defaults.replace(at, sizeof kFullPathToken - 1, value);
    // Searching resumes behind the inserted path, so a path that itself contains the token cannot
    // loop forever.
    at += value.size();
  }
  if (!lvreg::ImportRegText(defaults, error)) return false;
  // The early returns leave the text untouched, so a caller's empty string stays empty unless a
  // set-up took place.
  if (done != nullptr) {
    *done = "made the receiver's installation directory " + install.Path() +
            " from the stand-ins in " + standins + " and wrote its registry values to " +
            platform::RegistryFilePath();
  }
  return true;
}
