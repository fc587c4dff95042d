// Directories opened and checked through descriptors, and files placed in them, shared by the
// runtime directory, OwnDirectory and CopyFileA.
//
// A directory that holds a user's own files is made if it is missing, then opened without following
// a symbolic link, and the checks look at the open descriptor: what was checked is what is used,
// whatever happens to the names afterwards. Work below it is done relative to the descriptor
// (mkdirat, openat, symlinkat, linkat), never through its path again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// What an existing directory must be, and how a missing one is made.
struct DirectoryRules {
  const char* kind;        // its name in messages before the path, or "" ("runtime directory")
  unsigned uid;            // its owner
  mode_t made_with;        // the mode of one made here, which the umask may narrow further
  mode_t refused_bits;     // permission bits that leave it open to other users
  const char* refused_as;  // what those bits mean ("group or others may enter it")
  const char* required;    // what it must be instead, after the mode ("; it must be 0700"), or ""
};

// A directory of this user's that group and others may neither enter nor write in.
DirectoryRules PrivateDirectoryRules(const char* kind, unsigned uid);

// A directory of this user's that others may not write in: its entries are the user's alone.
DirectoryRules OwnDirectoryRules(const char* kind, unsigned uid);

// The components of the relative path `below` ("rpc/ncalrpc"), empty ones left out.
std::vector<std::string> PathComponents(const std::string& below);

// Why an entry that `owner` owns is refused to user `uid`, for a message.
std::string OwnerReason(unsigned owner, unsigned uid);

// Makes the absolute `path` and every missing directory above it (mode 0755), following symbolic
// links: for a directory whose place is the user's own choice. False with a one-line reason.
bool MakeDirectoryWithParents(const std::string& path, std::string* error);

// Makes `name` (one component) below the open directory `parent` if it is missing, then opens it
// without following a symbolic link and checks the open directory against `rules`. `shown` names
// it in messages. Returns the descriptor (close-on-exec), or -1 with a one-line reason in `error`
// that names the directory and says what is wrong with it (a symbolic link, not a directory, its
// owner, its mode).
int OpenCheckedDirectoryAt(int parent, const std::string& name, const std::string& shown,
                           const DirectoryRules& rules, std::string* error);

// Copies the regular file open as `source` (its bytes and permission bits) to `name` in the open
// directory `directory`. The copy is written beside its place under a name of its own and then
// linked (or, with `replace`, renamed) into it, so that a failure part-way leaves no truncated file
// behind, an old file that is replaced stays whole until then, and whatever is at `name` already
// is never opened or followed. Returns 0, or the errno of the failure (EEXIST for an existing
// `name` without `replace`).
int CopyFileIntoDirectory(int source, int directory, const std::string& name, bool replace);

}  // namespace platform
