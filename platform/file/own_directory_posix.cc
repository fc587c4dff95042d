/*
 * Walks from a base directory down to a checked one and places links and copies there, working
 * relative to the open descriptor in fd_ rather than by path. Open reaches the base by its path,
 * then calls OpenSubdirectory for each further component, and the Place methods need the
 * descriptor this leaves in fd_. The path_ string serves messages and callers, while the system
 * calls that create entries use fd_ with a single name.
 */
#include "platform/file/own_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/checked_directory_posix.h"

namespace platform {
namespace {

DirectoryRules Rules() {
  return OwnDirectoryRules("", static_cast<unsigned>(::geteuid()));
}

// Whether `name` is one entry of the directory at `path`, so that nothing placed reaches beyond.
bool IsNameWithin(const std::string& path, const std::string& name, std::string* error) {
  if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
    return true;
  *error = "refusing \"" + name + "\": not a name within " + path;
  return false;
}

}  // namespace

void OwnDirectory::Close() {
  if (fd_ >= 0) ::close(fd_);
  // The reset makes a second Close harmless, as when Open closes on failure and the destructor
  // runs later.
  fd_ = -1;
}

bool OwnDirectory::Open(const std::string& base, const std::string& below, std::string* error) {
  Close();
  if (base.empty() || base[0] != '/') {
    *error = "\"" + base + "\" is not an absolute path";
    return false;
  }
  if (!MakeDirectoryWithParents(base, error)) return false;
  // O_NOFOLLOW is left out because the base may itself be a link.
  fd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open " + base + ": " + strerror(errno);
    return false;
  }
  path_ = base;
  // For "lumivox/receiver" this opens lumivox relative to the base, then receiver relative to
  // lumivox. Each move assignment closes the parent's descriptor once the child is open, and a
  // failure leaves this object closed.
  for (const std::string& component : PathComponents(below)) {
    OwnDirectory next;
    if (!OpenSubdirectory(component, &next, error)) {
      Close();
      return false;
    }
    *this = std::move(next);
  }
  return true;
}

bool OwnDirectory::OpenSubdirectory(const std::string& name, OwnDirectory* subdirectory,
                                    std::string* error) const {
  const std::string shown = path_ + "/" + name;
  // This must precede the system call, which would resolve a slash or ".." in the name and leave
  // the directory.
  if (!IsNameWithin(path_, name, error)) return false;
  int fd = OpenCheckedDirectoryAt(fd_, name, shown, Rules(), error);
  if (fd < 0) return false;
  // The old descriptor is given up only after the new one has passed, so on failure the caller's
  // object keeps what it had.
  subdirectory->Close();
  subdirectory->fd_ = fd;
  subdirectory->path_ = shown;
  return true;
}

bool OwnDirectory::PlaceSymbolicLink(const std::string& name, const std::string& target,
                                     std::string* error) const {
  const std::string shown = path_ + "/" + name;
  // Success means that the name exists, not that it points to the target: an entry already there
  // is not examined.
  if (!IsNameWithin(path_, name, error)) return false;
  // symlinkat() fails on an existing name, a symbolic link included, and follows none.
  if (::symlinkat(target.c_str(), fd_, name.c_str()) == 0 || errno == EEXIST) return true;
  *error = "cannot make " + shown + ": " + strerror(errno);
  return false;
}

bool OwnDirectory::PlaceCopy(const std::string& name, const std::string& from,
                             std::string* error) const {
  const std::string shown = path_ + "/" + name;
  if (!IsNameWithin(path_, name, error)) return false;
  int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    *error = "cannot read " + from + ": " + strerror(errno);
    return false;
  }
  // The last argument forbids replacing, so an existing entry comes back as EEXIST. The result is
  // itself an errno value, which close() cannot disturb.
  const int failure = CopyFileIntoDirectory(source, fd_, name, false);
  ::close(source);
  if (failure == 0) return true;
  if (failure != EEXIST) {
    *error = "cannot copy " + from + " to " + shown + ": " + strerror(failure);
    return false;
  }
  struct stat there {};
  // AT_SYMLINK_NOFOLLOW examines the entry itself. Without it a link to one of the user's plain
  // files would look like that file and be accepted.
  if (::fstatat(fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = "cannot examine " + shown + ": " + strerror(errno);
  } else if (S_ISLNK(there.st_mode)) {
    *error = "refusing " + shown + ": it is a symbolic link, not a file";
  } else if (!S_ISREG(there.st_mode)) {
    *error = "refusing " + shown + ": it is not a plain file";
  } else if (there.st_uid != Rules().uid) {
    *error = "refusing " + shown + ": " + OwnerReason(there.st_uid, Rules().uid);
  } else {
    // The user's existing plain file counts as success, without comparing its contents with the
    // source.
    return true;
  }
  return false;
}

}  // namespace platform
