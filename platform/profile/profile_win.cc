/*
 * Finds, reads and replaces profile files through the Win32 file calls. Reading gathers the file
 * in blocks until a read returns nothing, with an absent file counting as empty text. Replacing
 * writes a temporary file beside the target, flushes and closes it, and only then moves it over
 * the target, so the old file stays until the new one is complete.
 */
#include "platform/profile/profile_file.h"

#include <algorithm>
#include <string>

#include "platform/file/directory.h"
#include "platform/file/path.h"

#include <windows.h>

namespace platform {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  // Closes early and reports the result, which the destructor cannot do. The member is reset
  // first, so the destructor does not close the same handle again. Call it at most once, on a
  // valid handle.
  bool Close() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE file, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ::DWORD written = 0;
    // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes two full pieces and a half one when each is written whole.
    const ::DWORD chunk = static_cast<::DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    if (!::WriteFile(file, text.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

std::string ProfilePath(const char* file_name) {
  std::string path = ToPosixSeparators(file_name);
  // The colon test keeps a drive-relative name such as "C:app.ini" out of the profile folder; a
  // plain "app.ini" goes into it.
  if (path.find('/') == std::string::npos && path.find(':') == std::string::npos) {
    path = XdgBaseDirectory("XDG_CONFIG_HOME", "/.config") + "/lumivox/" + path;
  }
  return ResolvePath(path);
}

std::optional<std::string> ReadProfileFile(const std::string& path, win::DWORD* error) {
  FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const ::DWORD failure = ::GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND) return std::string();
    *error = static_cast<win::DWORD>(failure);
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    ::DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      *error = static_cast<win::DWORD>(::GetLastError());
      return std::nullopt;
    }
    if (got == 0) return text;
    text.append(buffer, got);
  }
}

bool ReplaceProfileFile(const std::string& path, const std::string& text, win::DWORD* error) {
  // Written beside its place under a name of this process's, then moved over it in one step.
  static LONG counter = 0;
  // The process id separates processes and the counter separates threads and calls, giving names
  // like "app.ini.4120.1.new". CREATE_NEW then refuses a name that already exists instead of
  // overwriting it.
  const std::string temporary = path + "." + std::to_string(::GetCurrentProcessId()) + "." +
                                std::to_string(::InterlockedIncrement(&counter)) + ".new";
  FileHandle file(::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    *error = static_cast<win::DWORD>(::GetLastError());
    return false;
  }
  bool ok = WriteAll(file.get(), text) && ::FlushFileBuffers(file.get());
  // The file was opened without sharing, so it must be closed before the move. Close stands first
  // in the expression so that it runs even after a failed write.
  ok = file.Close() && ok;
  ok = ok && ::MoveFileExA(temporary.c_str(), path.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    *error = static_cast<win::DWORD>(::GetLastError());
    ::DeleteFileA(temporary.c_str());
  }
  return ok;
}

}  // namespace platform
