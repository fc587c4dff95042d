#include "platform/runtime_dir.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsSet(const char* value) { return value != nullptr && value[0] != '\0'; }

std::string OctalMode(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// mkdir -p for the parents (default mode); the last component is made private by the caller.
bool MakeParents(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot create " + parent + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

struct Remembered {
  std::mutex lock;
  bool resolved = false;
  bool ok = false;
  std::string path;
  std::string error;
};

Remembered& State() {
  static Remembered state;
  return state;
}

}  // namespace

RuntimeDirEnvironment CurrentRuntimeDirEnvironment() {
  RuntimeDirEnvironment env;
  env.lumivox_runtime_dir = getenv("LUMIVOX_RUNTIME_DIR");
  env.xdg_runtime_dir = getenv("XDG_RUNTIME_DIR");
  env.uid = static_cast<unsigned>(geteuid());
  return env;
}

std::string ChooseRuntimeDirectory(const RuntimeDirEnvironment& env) {
  if (IsSet(env.lumivox_runtime_dir)) return env.lumivox_runtime_dir;
  if (IsSet(env.xdg_runtime_dir)) return std::string(env.xdg_runtime_dir) + "/lumivox";
  std::string suffix = "/lumivox-" + std::to_string(env.uid);
  if (IsDirectory(env.dev_shm)) return env.dev_shm + suffix;
  return env.tmp + suffix;
}

bool EnsurePrivateDirectory(const std::string& path, unsigned uid, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (path.empty() || path[0] != '/') {
    *error = "runtime directory \"" + path + "\" is not an absolute path";
    return false;
  }
  if (!MakeParents(path, error)) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create runtime directory " + path + ": " + strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat: a symbolic link planted in a shared directory must not redirect us elsewhere.
  if (::lstat(path.c_str(), &st) != 0) {
    *error = "cannot examine runtime directory " + path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = "refusing runtime directory " + path + ": it is not a directory";
    return false;
  }
  if (st.st_uid != uid) {
    *error = "refusing runtime directory " + path + ": it belongs to uid " +
             std::to_string(st.st_uid) + ", not to this user (uid " + std::to_string(uid) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    *error = "refusing runtime directory " + path + ": group or others may enter it (mode " +
             OctalMode(st.st_mode) + "); it must be 0700";
    return false;
  }
  return true;
}

bool RuntimeDirectory(std::string* path, std::string* error) {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.resolved) {
    RuntimeDirEnvironment env = CurrentRuntimeDirEnvironment();
    state.path = ChooseRuntimeDirectory(env);
    state.ok = EnsurePrivateDirectory(state.path, env.uid, &state.error);
    state.resolved = true;
    if (!state.ok) fprintf(stderr, "lumivox: %s\n", state.error.c_str());
  }
  if (path != nullptr) *path = state.path;
  if (error != nullptr) *error = state.error;
  return state.ok;
}

bool RuntimeSubdirectory(const std::string& name, std::string* path, std::string* error) {
  std::string base;
  if (!RuntimeDirectory(&base, error)) return false;
  std::string full = base + "/" + name;
  // Parents inside the runtime directory are private too.
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    std::string parent = base + "/" + name.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      if (error != nullptr) *error = "cannot create " + parent + ": " + strerror(errno);
      return false;
    }
  }
  if (::mkdir(full.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error != nullptr) *error = "cannot create " + full + ": " + strerror(errno);
    return false;
  }
  if (path != nullptr) *path = full;
  return true;
}

void ResetRuntimeDirectoryForTesting() {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.resolved = false;
  state.ok = false;
  state.path.clear();
  state.error.clear();
}

}  // namespace platform
