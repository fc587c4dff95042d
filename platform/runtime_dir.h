// The private directory that holds everything a user's processes share: named kernel objects, RPC
// endpoints, window titles and the headless UI's control socket.
//
// Resolution order: LUMIVOX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/lumivox, else /dev/shm/lumivox-<uid>,
// else /tmp/lumivox-<uid>. The directory is created with mode 0700; an existing one that another user
// owns, that is not a plain directory, or that group or others may enter is refused, so that a second
// user on the machine neither sees nor reaches our objects.
#pragma once

#include <string>

namespace platform {

struct RuntimeDirEnvironment {
  const char* lumivox_runtime_dir = nullptr;  // LUMIVOX_RUNTIME_DIR
  const char* xdg_runtime_dir = nullptr;      // XDG_RUNTIME_DIR
  std::string dev_shm = "/dev/shm";
  std::string tmp = "/tmp";
  unsigned uid = 0;
};

// The environment of this process.
RuntimeDirEnvironment CurrentRuntimeDirEnvironment();

// Which directory the rules choose for `env`; touches nothing.
std::string ChooseRuntimeDirectory(const RuntimeDirEnvironment& env);

// Makes sure `path` exists as a private directory of user `uid`: creates it (and missing parents)
// with mode 0700, or checks an existing one. Returns false with a one-line reason in `error`.
bool EnsurePrivateDirectory(const std::string& path, unsigned uid, std::string* error);

// The runtime directory of this process, created on first use and then remembered. Returns false
// with the reason in `error` when the directory is refused; the reason is also written once to
// standard error, since callers report only a Win32 error number.
bool RuntimeDirectory(std::string* path, std::string* error = nullptr);

// `<runtime>/<name>`, created private on first use (for example "objects" or "rpc/ncalrpc").
bool RuntimeSubdirectory(const std::string& name, std::string* path, std::string* error = nullptr);

// Forgets the remembered directory, so that the next call resolves the environment afresh. For
// tests that change LUMIVOX_RUNTIME_DIR within one process.
void ResetRuntimeDirectoryForTesting();

}  // namespace platform
