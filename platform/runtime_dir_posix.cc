#include "platform/runtime_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/file/checked_directory_posix.h"

namespace platform {
namespace {

// stat follows symbolic links, so a link to a directory counts; a missing or unreadable path is
// simply false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A variable that is set but empty counts as unset, so the choice moves on to the next rule.
bool IsSet(const char* value) {
  return value != nullptr && value[0] != '\0';
}

// "/a/b//" is "/a/b": a trailing slash would make the open follow a symbolic link in the last
// component, which is the very thing it must refuse.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

int OpenPrivateBelow(int parent, const std::string& name, const std::string& shown, unsigned uid,
                     std::string* error) {
  return OpenCheckedDirectoryAt(parent, name, shown,
                                PrivateDirectoryRules("runtime directory", uid), error);
}

// `given`, made private with its missing parents when `make_parents` says so, else only its last
// component: the other candidates' roots (/dev/shm, /tmp, $XDG_RUNTIME_DIR) are the system's.
int OpenPrivateDirectory(const std::string& given, unsigned uid, bool make_parents,
                         std::string* error) {
  if (given.empty() || given[0] != '/') {
    *error = "runtime directory \"" + given + "\" is not an absolute path";
    return -1;
  }
  const std::string path = WithoutTrailingSlashes(given);
  if (path == "/") {
    *error = "refusing runtime directory /: it must be a directory of its own";
    return -1;
  }
  const std::size_t slash = path.rfind('/');
  const std::string parent_path = slash == 0 ? "/" : path.substr(0, slash);
  if (make_parents && !MakeDirectoryWithParents(parent_path, error)) return -1;
  int parent = ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    *error = "cannot open " + parent_path + ": " + strerror(errno);
    return -1;
  }
  int fd = OpenPrivateBelow(parent, path.substr(slash + 1), path, uid, error);
  ::close(parent);
  return fd;
}

struct Remembered {
  std::mutex lock;
  bool resolved = false;
  int fd = -1;
  std::string path;
  std::string error;
  unsigned uid = 0;
  // Subdirectories by their name below the runtime directory ("rpc/ncalrpc"), each opened once.
  std::map<std::string, int> subdirectories;
  // The refusals written to standard error so far: each is said once, however often it is asked.
  std::set<std::string> said;
};

// A function-local static is initialised once even when several threads arrive together, so they
// all get the same lock.
Remembered& State() {
  static Remembered* state = new Remembered;  // descriptors stay valid until the process ends
  return *state;
}

// Under the state's lock. Callers report a refused directory only as a Win32 error number
// ("not reachable: 0x000006BA (RPC_S_SERVER_UNAVAILABLE, ...)"), so the reason itself goes to
// standard error.
void SayOnce(Remembered& state, const std::string& reason) {
  if (state.said.insert(reason).second) fprintf(stderr, "lumivox: %s\n", reason.c_str());
}

// Under the state's lock.
bool ResolveLocked(Remembered& state) {
  if (!state.resolved) {
    RuntimeDirEnvironment env = CurrentRuntimeDirEnvironment();
    RuntimeDirChoice choice = OpenRuntimeDirectory(env);
    state.path = choice.path;
    state.uid = env.uid;
    state.fd = choice.fd;
    state.resolved = true;
    state.error.clear();
    for (const std::string& refusal : choice.refusals) {
      SayOnce(state, refusal);
      if (state.fd < 0) state.error += (state.error.empty() ? "" : "; ") + refusal;
    }
    if (state.fd >= 0 && !choice.refusals.empty())
      SayOnce(state, "using runtime directory " + state.path);
  }
  return state.fd >= 0;
}

// Under the state's lock: the descriptor of `name` below the runtime directory, every component
// made and checked relative to its parent's descriptor.
int SubdirectoryLocked(Remembered& state, const std::string& name, std::string* error) {
  auto found = state.subdirectories.find(name);
  if (found != state.subdirectories.end()) return found->second;
  int parent = state.fd;
  std::string below;
  for (const std::string& component : PathComponents(name)) {
    below += (below.empty() ? "" : "/") + component;
    auto known = state.subdirectories.find(below);
    if (known != state.subdirectories.end()) {
      parent = known->second;
      continue;
    }
    if (component == "." || component == "..") {
      *error = "refusing runtime subdirectory \"" + name + "\"";
      return -1;
    }
    int fd = OpenPrivateBelow(parent, component, state.path + "/" + below, state.uid, error);
    if (fd < 0) return -1;
    state.subdirectories[below] = fd;
    parent = fd;
  }
  return parent;
}

}  // namespace

RuntimeDirEnvironment CurrentRuntimeDirEnvironment() {
  RuntimeDirEnvironment env;
  env.lumivox_runtime_dir = getenv("LUMIVOX_RUNTIME_DIR");
  env.xdg_runtime_dir = getenv("XDG_RUNTIME_DIR");
  // The effective user is the one that new directories belong to, so it is the owner to compare
  // with.
  env.uid = static_cast<unsigned>(geteuid());
  return env;
}

std::vector<std::string> RuntimeDirectoryCandidates(const RuntimeDirEnvironment& env) {
  if (IsSet(env.lumivox_runtime_dir)) return {env.lumivox_runtime_dir};
  std::vector<std::string> candidates;
  if (IsSet(env.xdg_runtime_dir))
    candidates.push_back(std::string(env.xdg_runtime_dir) + "/lumivox");
  const std::string suffix = "/lumivox-" + std::to_string(env.uid);
  if (IsDirectory(env.dev_shm)) candidates.push_back(env.dev_shm + suffix);
  candidates.push_back(env.tmp + suffix);
  return candidates;
}

RuntimeDirChoice OpenRuntimeDirectory(const RuntimeDirEnvironment& env) {
  // Whoever sets LUMIVOX_RUNTIME_DIR asks for that directory or none, so it is the only candidate
  // and is made with its parents.
  const bool make_parents = IsSet(env.lumivox_runtime_dir);
  RuntimeDirChoice choice;
  for (const std::string& candidate : RuntimeDirectoryCandidates(env)) {
    const std::string path = WithoutTrailingSlashes(candidate);
    std::string reason;
    choice.fd = OpenPrivateDirectory(path, env.uid, make_parents, &reason);
    if (choice.path.empty() || choice.fd >= 0) choice.path = path;
    if (choice.fd >= 0) break;
    choice.refusals.push_back(reason);
  }
  return choice;
}

bool EnsurePrivateDirectory(const std::string& path, unsigned uid, std::string* error) {
  std::string ignored;
  int fd = OpenPrivateDirectory(path, uid, true, error != nullptr ? error : &ignored);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool RuntimeDirectory(std::string* path, std::string* error) {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  const bool ok = ResolveLocked(state);
  // The path is given even when the directory was refused; on success `error` receives an empty
  // string.
  if (path != nullptr) *path = state.path;
  if (error != nullptr) *error = state.error;
  return ok;
}

int RuntimeDirectoryFd(std::string* error) {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!ResolveLocked(state)) {
    if (error != nullptr) *error = state.error;
    return -1;
  }
  return state.fd;
}

int RuntimeSubdirectoryFd(const std::string& name, std::string* error) {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!ResolveLocked(state)) {
    if (error != nullptr) *error = state.error;
    return -1;
  }
  std::string reason;
  int fd = SubdirectoryLocked(state, name, &reason);
  if (fd < 0) {
    SayOnce(state, reason);
    if (error != nullptr) *error = reason;
  }
  return fd;
}

bool RuntimeSubdirectory(const std::string& name, std::string* path, std::string* error) {
  if (RuntimeSubdirectoryFd(name, error) < 0) return false;
  // Read without the lock: once resolved, the path changes only in the reset for tests.
  if (path != nullptr) *path = State().path + "/" + name;
  return true;
}

std::string PathThroughDescriptor(int directory_fd) {
  return "/proc/self/fd/" + std::to_string(directory_fd);
}

bool SocketAddressInDirectory(int directory_fd, const std::string& name, sockaddr_un* address) {
  // bind() below /proc/self/fd/N makes the socket in the directory that N holds open.
  const std::string path = PathThroughDescriptor(directory_fd) + "/" + name;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  // The comparison is >= because the terminating zero needs a byte too. A slash in `name` would
  // lead out of the directory that is held open.
  if (directory_fd < 0 || name.empty() || name.find('/') != std::string::npos ||
      path.size() >= sizeof address->sun_path) {
    return false;
  }
  memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::vector<std::string> NamesInDirectory(int directory_fd) {
  std::vector<std::string> names;
  const int listed = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return names;
  // On success the stream takes over `listed` and closedir closes it; only the failure branch
  // closes it by hand.
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

void ResetRuntimeDirectoryForTesting() {
  Remembered& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  for (auto& [name, fd] : state.subdirectories) ::close(fd);
  state.subdirectories.clear();
  state.said.clear();
  if (state.fd >= 0) ::close(state.fd);
  state.fd = -1;
  state.resolved = false;
  state.path.clear();
  state.error.clear();
}

}  // namespace platform
