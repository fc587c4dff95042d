#include "platform/profile/profile.h"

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
#include "platform/profile/profile_document.h"
#include "platform/win_error_posix.h"

namespace platform {
namespace {

std::string ProfileDirectory() {
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] != '\0') return std::string(config) + "/lumivox";
  const char* home = getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/lumivox";
}

std::string ProfilePath(const char* file_name) {
  std::string posix = ToPosixSeparators(file_name);
  if (posix.find('/') == std::string::npos) posix = ProfileDirectory() + "/" + posix;
  return ResolvePath(posix);
}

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
bool ReplaceFile(const std::string& path, const std::string& text) {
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

ProfileDocument ReadDocument(const char* file_name) {
  std::optional<std::string> text = ReadWhole(ProfilePath(file_name));
  return ProfileDocument(text.value_or(std::string()));
}

// Copies a NUL-separated list with a final NUL, cut to fit as Windows does.
win::DWORD CopyList(const std::vector<std::string>& names, char* out, win::DWORD size) {
  if (size == 0) return 0;
  if (size == 1) {
    out[0] = '\0';
    return 0;
  }
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list += '\0';
  }
  if (list.size() + 1 <= size) {
    std::memcpy(out, list.data(), list.size());
    out[list.size()] = '\0';
    if (list.empty()) return 0;
    return static_cast<win::DWORD>(list.size());
  }
  std::memcpy(out, list.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

win::DWORD CopyString(const std::string& text, char* out, win::DWORD size) {
  if (size == 0) return 0;
  std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
  return static_cast<win::DWORD>(count);
}

std::string DefaultText(const char* default_value) {
  std::string text = default_value != nullptr ? default_value : "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace
}  // namespace platform

namespace win {

DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value,
                               LPSTR returned_string, DWORD size, LPCSTR file_name) {
  using platform::ProfileDocument;
  if (returned_string == nullptr || file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ProfileDocument document = platform::ReadDocument(file_name);
  SetLastError(ERROR_SUCCESS);
  if (app_name == nullptr) {
    return platform::CopyList(document.SectionNames(), returned_string, size);
  }
  if (key_name == nullptr) {
    return platform::CopyList(document.KeyNames(app_name), returned_string, size);
  }
  std::optional<std::string> value = document.Value(app_name, key_name);
  if (!value) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return platform::CopyString(platform::DefaultText(default_value), returned_string, size);
  }
  return platform::CopyString(*value, returned_string, size);
}

UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name) {
  if (app_name == nullptr || key_name == nullptr || file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(default_value);
  }
  std::optional<std::string> value = platform::ReadDocument(file_name).Value(app_name, key_name);
  if (!value || value->empty()) return static_cast<UINT>(default_value);
  return platform::ParseProfileInteger(*value);
}

BOOL WritePrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR string, LPCSTR file_name) {
  using platform::ProfileDocument;
  if (app_name == nullptr || file_name == nullptr ||
      !ProfileDocument::IsWritableSection(app_name) ||
      (key_name != nullptr && !ProfileDocument::IsWritableKey(key_name)) ||
      (string != nullptr && !ProfileDocument::IsWritableValue(string))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = platform::ProfilePath(file_name);
  std::optional<std::string> text = platform::ReadWhole(path);
  if (!text) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  ProfileDocument document(*text);
  bool changed = true;
  if (key_name == nullptr) {
    changed = document.DeleteSection(app_name);
  } else if (string == nullptr) {
    changed = document.DeleteKey(app_name, key_name);
  } else {
    document.SetValue(app_name, key_name, string);
  }
  // Deleting what is not there leaves the file, and a missing file, as it was.
  if (changed && !platform::ReplaceFile(path, document.Text())) {
    SetLastError(platform::ErrorFromErrno(errno));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
