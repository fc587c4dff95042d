/*
 * Joins the data home to the product's folder name, either as a plain path or as an opened
 * directory in which the product folder and everything below it are checked.
 */
#include "platform/file/directory.h"

#include "platform/file/own_directory.h"

namespace platform {

namespace {

std::string UserDataHome() {
  return XdgBaseDirectory("XDG_DATA_HOME", "/.local/share");
}

constexpr char kProductFolder[] = "lumivox";

}  // namespace

std::string UserDataDirectory() {
  return UserDataHome() + "/" + kProductFolder;
}

bool OpenUserDataDirectory(const std::string& below, OwnDirectory* directory, std::string* error) {
  return directory->Open(UserDataHome(), std::string(kProductFolder) + "/" + below, error);
}

}  // namespace platform
