/*
 * Carries out the directory, link and copy calls with POSIX system calls. In the calls with
 * Windows names, a path first goes through ResolvePath, the system call follows, and a failing
 * errno is turned into a Windows error number that FailWith stores before returning FALSE. Some
 * results are mapped by hand, chiefly EEXIST, because callers tell an existing name apart from
 * other failures. The functions that look up the program's path and the XDG directories set no
 * error and answer with a string alone.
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

#include "platform/file/checked_directory_posix.h"
#include "platform/file/directory.h"
#include "platform/file/file_error_posix.h"
#include "platform/file/own_directory.h"
#include "platform/file/path.h"

namespace win {

BOOL CreateDirectoryA(LPCSTR path_name, void*) {
  if (path_name == nullptr || *path_name == '\0') return platform::FailWith(ERROR_PATH_NOT_FOUND);
  std::string path = platform::ResolvePath(path_name);
  // The process's umask narrows this mode: with 022 the directory ends up as 0755.
  if (mkdir(path.c_str(), 0777) == 0) return TRUE;
  // Windows tells an existing name apart from the other failures.
  if (errno == EEXIST) return platform::FailWith(ERROR_ALREADY_EXISTS);
  return platform::FailWith(platform::ErrorForPath(errno, path));
}

BOOL CreateSymbolicLinkA(LPCSTR symlink_file_name, LPCSTR target_file_name, DWORD) {
  if (symlink_file_name == nullptr || target_file_name == nullptr)
    return platform::FailWith(ERROR_INVALID_PARAMETER);
  std::string link = platform::ResolvePath(symlink_file_name);
  // The target only has its separators converted and is not resolved, since the link stores it as
  // text. A relative target is therefore read from the link's own directory.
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
  const std::string::size_type slash = to.find_last_of('/');
  // "/a/b.txt" splits into "/a" and "b.txt", and "/b.txt" into "/" and "b.txt". For a bare "b.txt"
  // the folder is ".", and slash + 1 wraps from npos to 0, so the whole string is the name.
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : to.substr(0, slash);
  int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The error is kept in a variable because the close() calls below may change errno.
  int error = directory < 0 ? errno
                            : platform::CopyFileIntoDirectory(
                                  source, directory, to.substr(slash + 1), !fail_if_exists);
  close(source);
  if (directory >= 0) close(directory);
  if (error == 0) return TRUE;
  if (error == EEXIST && fail_if_exists) return platform::FailWith(ERROR_FILE_EXISTS);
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
  // readdir() promises no order. The sort compares bytes, so "B" comes before "a".
  std::sort(names->begin(), names->end());
  return true;
}

std::string ProgramFilePath() {
  char buffer[PATH_MAX];
  // readlink() writes no terminating zero, so the string below is built from the returned length.
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "";
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string XdgBaseDirectory(const char* variable, const char* below_home) {
  // A relative or empty value counts as unset, so "data" falls through to the home directory.
  if (const char* xdg = getenv(variable); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  // Without HOME the effective user's password entry decides, and "/" stands in when there is no
  // entry.
  if (home == nullptr || *home == '\0') {
    const struct passwd* entry = getpwuid(geteuid());
    home = entry != nullptr ? entry->pw_dir : "/";
  }
  return std::string(home) + below_home;
}

}  // namespace platform
