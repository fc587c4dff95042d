#include "sim/receiver/received_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/process/process.h"

namespace lvsim {
namespace {

// Empty when the whole of `bytes` reached the file, else why not: a full disk shows at the write
// or at the close that flushes it.
std::string WriteWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  // An empty file has no bytes to point at, and fwrite may not be given a null pointer.
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written) return std::strerror(write_error);
  if (!closed) return std::strerror(errno);
  return {};
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  constexpr std::size_t kLongestName = 255;  // what a Linux file system takes
  std::string safe(name.substr(0, kLongestName));
  for (char& c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
  }
  if (safe.empty()) return "_";
  if (safe.front() == '.') safe.front() = '_';
  return safe;
}

bool CReceivedFiles::Store(std::string_view acronym, std::string_view name,
                           std::span<const std::uint8_t> bytes, std::string* stored_as,
                           std::string* problem) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(root_) / SafeFileName(acronym);
  *stored_as = SafeFileName(name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *problem = "the folder " + folder.string() + " cannot be made: " + ec.message();
    return false;
  }
  // A leading '.' never survives SafeFileName, so no received file can have this name.
  const fs::path temporary = folder / (".receiving-" + std::to_string(win::GetCurrentProcessId()) +
                                       "-" + std::to_string(next_temporary_++));
  const fs::path final_path = folder / *stored_as;
  if (std::string reason = WriteWhole(temporary, bytes); !reason.empty()) {
    fs::remove(temporary, ec);
    *problem = "files cannot be written in " + folder.string() + ": " + reason;
    return false;
  }
  fs::rename(temporary, final_path, ec);
  if (ec) {
    *problem = "files cannot be renamed in " + folder.string() + ": " + ec.message();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace lvsim
