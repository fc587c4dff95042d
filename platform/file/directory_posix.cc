/*
 * Creates directories and symbolic links, copies and lists files, and finds the running program
 * and the user's data directory. The calls in win turn the names they act on into POSIX paths with
 * ResolvePath, make the system call, and on failure translate errno through FailWith, which sets
 * the last error and returns FALSE. ListDirectory reports failure the same way, while the
 * functions that return a path set no error.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/file/directory.h"
#include "platform/file/file_error_posix.h"
#include "platform/file/path.h"

namespace win {

BOOL CreateDirectoryA(LPCSTR path_name, void*) {
  if (path_name == nullptr || *path_name == '\0') return platform::FailWith(ERROR_PATH_NOT_FOUND);
  // Components that match nothing stay as given, so the new directory keeps its case. A name that
  // differs only in case from an existing one resolves to that entry, and mkdir then fails with
  // EEXIST, as on a file system that ignores case.
  std::string path = platform::ResolvePath(path_name);
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  // Windows tells an existing name apart from the other failures.
  if (errno == EEXIST) return platform::FailWith(ERROR_ALREADY_EXISTS);
  return platform::FailWith(platform::ErrorForPath(errno, path));
}

BOOL CreateSymbolicLinkA(LPCSTR symlink_file_name, LPCSTR target_file_name, DWORD) {
  if (symlink_file_name == nullptr || target_file_name == nullptr)
    return platform::FailWith(ERROR_INVALID_PARAMETER);
  std::string link = platform::ResolvePath(symlink_file_name);
  // Only the separators change here. A relative target is read from the link's own directory,
  // whereas ResolvePath would look it up from the current one.
  std::string target = platform::ToPosixSeparators(target_file_name);
  if (symlink(target.c_str(), link.c_str()) == 0) return TRUE;
  if (errno == EEXIST) return platform::FailWith(ERROR_ALREADY_EXISTS);
  return platform::FailWith(platform::ErrorForPath(errno, link));
}

BOOL CopyFileA(LPCSTR existing_file_name, LPCSTR new_file_name, BOOL fail_if_exists) {
  if (existing_file_name == nullptr || new_file_name == nullptr)
    return platform::FailWith(ERROR_INVALID_PARAMETER);
  std::string from = platform::ResolvePath(existing_file_name);
  std::string to = platform::ResolvePath(new_file_name);
  int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return platform::FailWith(platform::ErrorForPath(errno, from));
  struct stat info;
  if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(source);
    return platform::FailWith(ERROR_ACCESS_DENIED);
  }
  // The copy is written beside its place and renamed into it, so a failure part-way leaves no
  // truncated file behind and the old one, when replaced, whole.
  std::string partial = to + ".copy-XXXXXX";
  // mkstemp overwrites the X's in place, so from here on partial holds the real name that the
  // link, rename and unlink calls need.
  int target = mkstemp(partial.data());
  if (target < 0) {
    // Saved first, because close() may change errno.
    int error = errno;
    close(source);
    return platform::FailWith(platform::ErrorForPath(error, to));
  }
  bool copied = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(source, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      // write() may take fewer bytes than asked, so the rest is offered again from done onwards.
      ssize_t put = write(target, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        copied = false;
        break;
      }
      done += put;
    }
    if (!copied) break;
  }
  int error = errno;
  close(source);
  // mkstemp creates the file for its owner alone; this gives the copy the permission bits of the
  // source.
  copied = copied && fchmod(target, info.st_mode & 07777) == 0;
  // close() stands first so that it runs even after a failed copy, and because it can itself
  // report a late write error.
  copied = close(target) == 0 && copied;
  if (copied) {
    if (fail_if_exists) {
      // link() refuses an existing name, which rename() would replace.
      if (link(partial.c_str(), to.c_str()) != 0) {
        error = errno;
        unlink(partial.c_str());
        return platform::FailWith(error == EEXIST ? ERROR_FILE_EXISTS
                                                  : platform::ErrorForPath(error, to));
      }
      unlink(partial.c_str());
      return TRUE;
    }
    if (rename(partial.c_str(), to.c_str()) == 0) return TRUE;
    error = errno;
  }
  unlink(partial.c_str());
  return platform::FailWith(platform::ErrorForPath(error, to));
}

}  // namespace win

namespace platform {

bool ListDirectory(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  std::string resolved = ResolvePath(path);
  DIR* listing = opendir(resolved.c_str());
  if (listing == nullptr) return FailWith(ErrorForPath(errno, resolved));
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(listing);
  // readdir gives no particular order; sorting by bytes makes the result repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string XdgBaseDirectory(const char* variable, const char* below_home) {
  // A relative value is ignored, and an absolute one is returned without below_home. With the
  // variable unset and HOME=/home/u, "/.local/share" gives "/home/u/.local/share".
  if (const char* xdg = getenv(variable); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const struct passwd* entry = getpwuid(geteuid());
    home = entry != nullptr ? entry->pw_dir : "/";
  }
  return std::string(home) + below_home;
}

std::string UserDataDirectory() {
  return XdgBaseDirectory("XDG_DATA_HOME", "/.local/share") + "/lumivox";
}

}  // namespace platform
