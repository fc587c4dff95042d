// The private directory that holds everything a user's processes share: named kernel objects, RPC
// endpoints, window titles and the headless UI's control socket.
//
// Resolution order: LUMIVOX_RUNTIME_DIR, else $XDG_RUNTIME_DIR/lumivox, else
// /dev/shm/lumivox-<uid>, else /tmp/lumivox-<uid>. The directory is created with mode 0700; an
// existing one that another user owns, that is not a plain directory (a symbolic link included,
// with or without a trailing slash), or that group or others may enter is refused, so that a second
// user on the machine neither sees nor reaches our objects. A LUMIVOX_RUNTIME_DIR is the only
// candidate when it is set, and is made with its missing parents. Otherwise the candidates are
// tried in that order (/dev/shm only where it is a directory; the roots themselves are the
// system's and are not made): the first that can be made or found private is taken, and why each
// one before it was passed over (a read-only /dev/shm, a planted link) is said once.
//
// The directory is opened once, without following a symbolic link, and the checks look at the open
// descriptor; each subdirectory is made, opened and checked the same way relative to its parent's
// descriptor. Whoever can write a parent of the directory therefore cannot swap it, or a
// subdirectory, for another after the check: code that works through the descriptors reaches what
// was checked.
#pragma once

#include <string>
#include <vector>

struct sockaddr_un;  // <sys/un.h>

namespace platform {

// What the choice depends on. The roots of the last two candidates are fields so that tests can
// put them elsewhere; a process always uses /dev/shm and /tmp.
struct RuntimeDirEnvironment {
  const char* lumivox_runtime_dir = nullptr;  // LUMIVOX_RUNTIME_DIR
  const char* xdg_runtime_dir = nullptr;      // XDG_RUNTIME_DIR
  std::string dev_shm = "/dev/shm";
  std::string tmp = "/tmp";
  unsigned uid = 0;
};

// The environment of this process.
RuntimeDirEnvironment CurrentRuntimeDirEnvironment();

// The directories the rules name for `env`, in the order they are tried. Looks whether dev_shm is
// a directory; creates nothing.
std::vector<std::string> RuntimeDirectoryCandidates(const RuntimeDirEnvironment& env);

struct RuntimeDirChoice {
  int fd = -1;       // the directory taken, open (the caller closes it), or -1 for none
  std::string path;  // the directory taken, or the first candidate when none was
  std::vector<std::string> refusals;  // why each candidate before it was passed over, in order
};

// Tries the candidates of `env` in order and takes the first usable one. Writes nothing to
// standard error: RuntimeDirectory() says the refusals.
RuntimeDirChoice OpenRuntimeDirectory(const RuntimeDirEnvironment& env);

// Makes sure `path` exists as a private directory of user `uid`: creates it (and missing parents)
// with mode 0700, or checks an existing one. Returns false with a one-line reason in `error`.
bool EnsurePrivateDirectory(const std::string& path, unsigned uid, std::string* error);

// The runtime directory of this process, created on first use and then remembered. Returns false
// with the reasons in `error` when every candidate is refused. The reason for each refused
// candidate is also written once to standard error, since callers report only a Win32 error number,
// followed by the directory taken instead, if any.
bool RuntimeDirectory(std::string* path, std::string* error = nullptr);

// The runtime directory's descriptor (opened once, kept for the process's life), or -1 with the
// reason in `error`.
int RuntimeDirectoryFd(std::string* error = nullptr);

// `<runtime>/<name>` (for example "objects" or "rpc/ncalrpc"), each component created private on
// first use and checked like the runtime directory: its descriptor, kept for the process's life, or
// -1 with the reason in `error`, which is also written to standard error, once for each reason.
// Work below it relative to this descriptor (openat, unlinkat).
int RuntimeSubdirectoryFd(const std::string& name, std::string* error = nullptr);

// The same subdirectory as a path, for what must name it as text (a message, another process).
bool RuntimeSubdirectory(const std::string& name, std::string* path, std::string* error = nullptr);

// A path that reaches the open directory through its descriptor, for calls that take only a path
// (a Unix socket's bind and connect): "/proc/self/fd/<fd>", valid in this process only.
std::string PathThroughDescriptor(int directory_fd);

// The address of the Unix socket `name` in the open directory `directory_fd`, reached through the
// descriptor: bind makes the socket in the directory that was opened and connect reaches the one
// there, whatever the directory's path names by then, and the address fits however long that path
// is. False for no directory (-1) or a `name` that does not fit in a socket address.
bool SocketAddressInDirectory(int directory_fd, const std::string& name, sockaddr_un* address);

// The names in the open directory `directory_fd`, "." and ".." left out, in the directory's order.
// Read through an open file of its own, so that listings at the same time do not share a reading
// position (as duplicates of one descriptor would). Empty when the directory cannot be read.
std::vector<std::string> NamesInDirectory(int directory_fd);

// Forgets the remembered directory and closes its descriptors, so that the next call resolves the
// environment afresh. For tests that change LUMIVOX_RUNTIME_DIR within one process; no other thread
// may be using a descriptor meanwhile.
void ResetRuntimeDirectoryForTesting();

}  // namespace platform
