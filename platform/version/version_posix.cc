#include "platform/version/version.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/process/program_lookup.h"
#include "platform/version/version_resource.h"

namespace platform {
namespace {

// Version resources sit in programs and libraries; nothing that large is one.
constexpr off_t kLargestImage = 512 * 1024 * 1024;

std::size_t Align4(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// The version block of the named file, or nullopt with the last error set.
std::optional<std::string> ReadVersionBlock(const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0') {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  ProgramLookupResult file = FindProgram(file_name, true, CurrentProgramSearch());
  if (file.path.empty()) {
    win::SetLastError(file.error);
    return std::nullopt;
  }
  int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    win::SetLastError(errno == EACCES ? win::ERROR_ACCESS_DENIED : win::ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  struct stat st {};
  std::string image;
  bool ok = fstat(fd, &st) == 0 && st.st_size <= kLargestImage;
  if (ok) {
    image.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (ok && done < image.size()) {
      ssize_t n = pread(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  if (!ok) {
    win::SetLastError(win::ERROR_BAD_EXE_FORMAT);
    return std::nullopt;
  }
  win::DWORD error = win::ERROR_SUCCESS;
  std::optional<std::string> block = ExtractVersionResource(image, &error);
  if (!block) win::SetLastError(error);
  return block;
}

// The buffer holds the block, padded to 4 bytes, then an area of the same size for ANSI copies.
std::size_t BufferSizeFor(std::size_t block_length) {
  return 2 * Align4(block_length);
}

}  // namespace
}  // namespace platform

namespace win {

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::optional<std::string> block = platform::ReadVersionBlock(file_name);
  if (!block) return 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(platform::BufferSizeFor(block->size()));
}

BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD, DWORD length, LPVOID data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::string> block = platform::ReadVersionBlock(file_name);
  if (!block) return FALSE;
  std::size_t needed = platform::BufferSizeFor(block->size());
  if (length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memset(data, 0, needed);
  std::memcpy(data, block->data(), block->size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The block is one that GetFileVersionInfoA filled: its root node states its length.
  const char* bytes = static_cast<const char*>(block);
  std::size_t stated = static_cast<unsigned char>(bytes[0]) |
                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8;
  std::string_view view(bytes, stated);
  std::optional<platform::VersionValue> value = platform::FindVersionValue(view, sub_block);
  if (!value) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  if (!value->text) {
    *buffer = const_cast<char*>(bytes + value->offset);
    if (length != nullptr) *length = static_cast<UINT>(value->size);
    return TRUE;
  }
  if (value->size < 2) {
    static char empty[] = "";
    *buffer = empty;
    if (length != nullptr) *length = 0;
    return TRUE;
  }
  // UTF-16 to ANSI into the copy area, at the string's own offset: each copy needs at most half the
  // bytes of its original and one more, so copies never meet.
  const unsigned char* units = reinterpret_cast<const unsigned char*>(bytes + value->offset);
  char* copy = const_cast<char*>(bytes) + platform::Align4(stated) + value->offset;
  std::size_t characters = 0;
  for (std::size_t i = 0; 2 * i + 1 < value->size; ++i) {
    unsigned unit = units[2 * i] | static_cast<unsigned>(units[2 * i + 1]) << 8;
    if (unit == 0) break;
    copy[characters++] = unit < 0x100 ? static_cast<char>(unit) : '?';
  }
  copy[characters] = '\0';
  *buffer = copy;
  if (length != nullptr) *length = static_cast<UINT>(characters + 1);
  return TRUE;
}

}  // namespace win
