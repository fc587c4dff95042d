#include "platform/profile/profile_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/file/path.h"
#include "platform/win_error_posix.h"

namespace platform {
namespace {

std::string ProfileDirectory() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] != '\0') return std::string(config) + "/lumivox";
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/lumivox";
}

}  // namespace

std::string ProfilePath(const char* file_name) {
  std::string posix = ToPosixSeparators(file_name);
  if (posix.find('/') == std::string::npos) posix = ProfileDirectory() + "/" + posix;
  return ResolvePath(posix);
}

namespace {

// The file's bytes; "" for a missing file; nullopt (errno set) when it exists and cannot be read.
std::optional<std::string> ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// A profile is written into its directory, so a missing name means a missing directory.
win::DWORD ErrorFromErrno(int error) {
  return error == ENOENT ? win::ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error);
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The process's umask, read where reading it changes nothing: setting it to read it back would
// let another thread's new file be made with the mask in between. When it cannot be read, the mask
// that keeps a new file the user's own.
mode_t ProcessUmask() {
  if (std::optional<std::string> status = ReadWhole("/proc/self/status")) {
    const std::string field = "\nUmask:";
    const std::size_t at = status->find(field);
    if (at != std::string::npos) {
      char* end = nullptr;
      const unsigned long mask = strtoul(status->c_str() + at + field.size(), &end, 8);
      if (end != status->c_str() + at + field.size() && mask <= 0777) {
        return static_cast<mode_t>(mask);
      }
    }
  }
  return 0077;
}

// Replaces the file by a new one with `text`, through a temporary file and a rename.
bool ReplaceWhole(const std::string& path, const std::string& text) {
  // Through a symbolic link to the file it names, so that the link stays.
  std::string target = path;
  if (char* real = realpath(path.c_str(), nullptr)) {
    target = real;
    free(real);
  }
  // A new file gets what the umask leaves of 0666, as if it had been created in place.
  mode_t mode = 0666 & ~ProcessUmask();
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string temporary = target + ".XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temporary.c_str());
    errno = error;
  }
  return ok;
}

}  // namespace

std::optional<std::string> ReadProfileFile(const std::string& path, win::DWORD* error) {
  std::optional<std::string> text = ReadWhole(path);
  if (!text) *error = ErrorFromErrno(errno);
  return text;
}

bool ReplaceProfileFile(const std::string& path, const std::string& text, win::DWORD* error) {
  if (ReplaceWhole(path, text)) return true;
  *error = ErrorFromErrno(errno);
  return false;
}

}  // namespace platform
