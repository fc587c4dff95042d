// A directory of this user's on Windows: each one is held open, as a directory and not through a
// reparse point (a symbolic link or junction), without the share mode that would let it be renamed
// or deleted while it is held; what is placed in it goes there by its name below a directory that
// cannot move. Windows has no calls relative to an open directory, so that hold stands in for them.
// Who owns the directory is not asked: a user's profile keeps others out by its access lists.
#include "platform/file/own_directory.h"

#include <cstdint>

#include "platform/file/directory.h"
#include "platform/file/file_internal_win.h"

#include <windows.h>

namespace platform {
namespace {

// An OwnDirectory keeps its handle in the descriptor's place; Windows handles fit in 32 bits, as
// they must for 32-bit processes to share them.
int ToSlot(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE FromSlot(int slot) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(slot));
}

bool IsNameWithin(const std::string& path, const std::string& name, std::string* error) {
  if (!name.empty() && name != "." && name != ".." &&
      name.find_first_of("/\\") == std::string::npos)
    return true;
  *error = "refusing \"" + name + "\": not a name within " + path;
  return false;
}

std::string Failure(const std::string& what, ::DWORD error) {
  return what + ": " + SystemErrorText(static_cast<win::DWORD>(error));
}

// Opens the directory at `path` as itself (not what a link there points to), or fails with a
// one-line reason.
HANDLE OpenHeldDirectory(const std::string& path, std::string* error) {
  HANDLE handle = ::CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = Failure("cannot open " + path, ::GetLastError());
    return nullptr;
  }
  ::BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    *error = Failure("cannot examine " + path, ::GetLastError());
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = "refusing " + path + ": it is a symbolic link, not a directory";
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *error = "refusing " + path + ": it is not a directory";
  } else {
    return handle;
  }
  ::CloseHandle(handle);
  return nullptr;
}

// Makes `path` and the missing directories above it, following links: where it lies is the user's
// choice.
bool MakeDirectoryWithParents(const std::string& path, std::string* error) {
  for (std::size_t at = path.find_first_of("/\\", 3); at != std::string::npos;
       at = path.find_first_of("/\\", at + 1)) {
    ::CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
  if (::CreateDirectoryA(path.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) {
    return true;
  }
  *error = Failure("cannot make " + path, ::GetLastError());
  return false;
}

}  // namespace

void OwnDirectory::Close() {
  if (fd_ != -1) ::CloseHandle(FromSlot(fd_));
  fd_ = -1;
}

bool OwnDirectory::Open(const std::string& base, const std::string& below, std::string* error) {
  Close();
  if (!IsAbsolutePath(base)) {
    *error = "\"" + base + "\" is not an absolute path";
    return false;
  }
  if (!MakeDirectoryWithParents(base, error)) return false;
  HANDLE handle =
      ::CreateFileA(base.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = Failure("cannot open " + base, ::GetLastError());
    return false;
  }
  fd_ = ToSlot(handle);
  path_ = base;
  std::string rest = below;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find_first_of("/\\", start);
    if (end == std::string::npos) end = rest.size();
    if (end > start) {
      OwnDirectory next;
      if (!OpenSubdirectory(rest.substr(start, end - start), &next, error)) {
        Close();
        return false;
      }
      *this = std::move(next);
    }
    start = end + 1;
  }
  return true;
}

bool OwnDirectory::OpenSubdirectory(const std::string& name, OwnDirectory* subdirectory,
                                    std::string* error) const {
  const std::string shown = path_ + "\\" + name;
  if (!IsNameWithin(path_, name, error)) return false;
  if (!::CreateDirectoryA(shown.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = Failure("cannot make " + shown, ::GetLastError());
    return false;
  }
  HANDLE handle = OpenHeldDirectory(shown, error);
  if (handle == nullptr) return false;
  subdirectory->Close();
  subdirectory->fd_ = ToSlot(handle);
  subdirectory->path_ = shown;
  return true;
}

bool OwnDirectory::PlaceSymbolicLink(const std::string& name, const std::string& target,
                                     std::string* error) const {
  const std::string shown = path_ + "\\" + name;
  if (!IsNameWithin(path_, name, error)) return false;
  if (win::CreateSymbolicLinkA(shown.c_str(), target.c_str(), 0)) return true;
  if (::GetFileAttributesA(shown.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  *error = Failure("cannot make " + shown, win::GetLastError());
  return false;
}

bool OwnDirectory::PlaceCopy(const std::string& name, const std::string& from,
                             std::string* error) const {
  const std::string shown = path_ + "\\" + name;
  if (!IsNameWithin(path_, name, error)) return false;
  if (::CopyFileA(from.c_str(), shown.c_str(), TRUE)) return true;
  const ::DWORD failure = ::GetLastError();
  if (failure != ERROR_FILE_EXISTS) {
    *error = Failure("cannot copy " + from + " to " + shown, failure);
    return false;
  }
  ::DWORD attributes = ::GetFileAttributesA(shown.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *error = Failure("cannot examine " + shown, ::GetLastError());
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *error = "refusing " + shown + ": it is a symbolic link, not a file";
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *error = "refusing " + shown + ": it is not a plain file";
  } else {
    return true;
  }
  return false;
}

}  // namespace platform
