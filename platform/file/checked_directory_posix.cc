/*
 * Makes and opens directories and copies files into them, working below open descriptors except in
 * MakeDirectoryWithParents, which goes by path. OpenCheckedDirectoryAt makes, opens and then
 * examines a directory against a DirectoryRules value; the descriptor it returns can be the parent
 * of the next component or the target of CopyFileIntoDirectory. That copy goes through a randomly
 * named file, which takes the final name only once its bytes and mode are complete. Directory
 * failures are told as a sentence, copy failures as an errno value.
 */
#include "platform/file/checked_directory_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The mask drops the file type: a directory's 040755 is shown as "0755".
std::string OctalMode(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string Named(const DirectoryRules& rules, const std::string& shown) {
  return rules.kind[0] == '\0' ? shown : std::string(rules.kind) + " " + shown;
}

// What is at `name` below `parent` when opening it as a directory without following a link
// failed with ELOOP or ENOTDIR. Only for the message: the directory is refused either way.
std::string WhyNotADirectory(int parent, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return "it is a symbolic link, not a directory";
  return "it is not a directory";
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated.
bool WriteAll(int fd, const char* bytes, size_t size) {
  for (size_t done = 0; done < size;) {
    ssize_t put = ::write(fd, bytes + done, size - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

bool CopyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(to, buffer, static_cast<size_t>(got))) return false;
  }
}

// A new file below `directory` named after `name` with a random tail, made exclusively (so that
// nothing already there is opened), or -1 with errno set.
int CreatePartialFile(int directory, const std::string& name, std::string* partial) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    *partial = name + ".copy-";
    // The divisor is 36, which leaves out the array's terminating zero; byte 37 gives index 1,
    // 'b'.
    for (unsigned char byte : random) *partial += kLetters[byte % (sizeof kLetters - 1)];
    int fd = ::openat(directory, partial->c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another draw; any other error goes straight to the
    // caller.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

DirectoryRules PrivateDirectoryRules(const char* kind, unsigned uid) {
  return {kind, uid, 0700, 077, "group or others may enter it", "; it must be 0700"};
}

DirectoryRules OwnDirectoryRules(const char* kind, unsigned uid) {
  // Group write is allowed: an existing 0775 passes, since 0775 & 002 is 0, while 0757 is refused.
  return {kind, uid, 0755, 002, "others may write in it", ""};
}

std::vector<std::string> PathComponents(const std::string& below) {
  std::vector<std::string> components;
  // "rpc//ncalrpc/" splits into "rpc", "", "ncalrpc" and "", and the two empty pieces are skipped.
  // After the last piece `start` is one past the size, which ends the loop.
  for (std::size_t start = 0; start <= below.size();) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    if (end > start) components.push_back(below.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

std::string OwnerReason(unsigned owner, unsigned uid) {
  return "it belongs to uid " + std::to_string(owner) + ", not to this user (uid " +
         std::to_string(uid) + ")";
}

bool MakeDirectoryWithParents(const std::string& path, std::string* error) {
  // For "/a/b" this makes "/a", then "/a/b": the search starts past the leading slash, and at the
  // last component `slash` is npos, so substr takes the whole path. A doubled slash gives a prefix
  // ending in '/', which is skipped.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string directory = path.substr(0, slash);
    if (!directory.empty() && directory.back() != '/' && ::mkdir(directory.c_str(), 0755) != 0 &&
        errno != EEXIST) {
      *error = "cannot create " + directory + ": " + strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

int OpenCheckedDirectoryAt(int parent, const std::string& name, const std::string& shown,
                           const DirectoryRules& rules, std::string* error) {
  // EEXIST is no failure here: whatever stands at the name is judged below, by the same checks as
  // a directory just made.
  if (::mkdirat(parent, name.c_str(), rules.made_with) != 0 && errno != EEXIST) {
    *error = "cannot create " + Named(rules, shown) + ": " + strerror(errno);
    return -1;
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = errno == ELOOP || errno == ENOTDIR
                 ? "refusing " + Named(rules, shown) + ": " + WhyNotADirectory(parent, name)
                 : "cannot open " + Named(rules, shown) + ": " + strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = "cannot examine " + Named(rules, shown) + ": " + strerror(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    *error = "refusing " + Named(rules, shown) + ": it is not a directory";
  } else if (st.st_uid != rules.uid) {
    *error = "refusing " + Named(rules, shown) + ": " + OwnerReason(st.st_uid, rules.uid);
  } else if ((st.st_mode & rules.refused_bits) != 0) {
    *error = "refusing " + Named(rules, shown) + ": " + rules.refused_as + " (mode " +
             OctalMode(st.st_mode) + ")" + rules.required;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

int CopyFileIntoDirectory(int source, int directory, const std::string& name, bool replace) {
  struct stat info {};
  if (::fstat(source, &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EACCES;
  std::string partial;
  int target = CreatePartialFile(directory, name, &partial);
  if (target < 0) return errno;
  // The mode is set after the bytes are in, so until then the file stays at 0600 or less; fchmod,
  // unlike creation, ignores the umask.
  bool copied = CopyBytes(source, target) && ::fchmod(target, info.st_mode & 07777) == 0;
  // Saved before close and unlinkat can overwrite errno.
  int error = errno;
  // A delayed write error may show up only at close. It counts only if the copy had succeeded;
  // otherwise the first error is kept.
  if (::close(target) != 0 && copied) {
    copied = false;
    error = errno;
  }
  if (copied) {
    // linkat() refuses an existing name, which renameat() would replace; neither follows a
    // symbolic link at `name`.
    if ((replace ? ::renameat(directory, partial.c_str(), directory, name.c_str())
                 : ::linkat(directory, partial.c_str(), directory, name.c_str(), 0)) == 0) {
      // A link leaves the file under both names, so the partial one is removed; a rename has
      // already used it up.
      if (!replace) ::unlinkat(directory, partial.c_str(), 0);
      return 0;
    }
    error = errno;
  }
  ::unlinkat(directory, partial.c_str(), 0);
  return error;
}

}  // namespace platform
