// The files the broadcaster in use sends, kept in RECEIVED/<acronym>/ below the installation
// directory. Their names come from the signal, so they are made safe before they name anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lvsim {

// The folder below the installation directory (the receiver's current directory).
inline constexpr const char* kReceivedFolder = "RECEIVED";

// `name` as one plain name inside a folder: every '/', '\', control character (0x00 to 0x1F,
// 0x7F) becomes '_', so does a leading '.' (no hidden file, no "." or ".."), an empty name is
// "_", and a name longer than 255 bytes keeps its first 255.
std::string SafeFileName(std::string_view name);

class CReceivedFiles {
 public:
  // Below `root` (RECEIVED, or another folder for a test).
  explicit CReceivedFiles(std::string root = kReceivedFolder) : root_(std::move(root)) {}

  // Writes `bytes` as root/<acronym>/<name>, both made safe first, through a temporary name in
  // the same folder and a rename, so that the file's name never shows a part of it. A file of
  // that name is replaced. False, with the reason in `problem` and nothing left behind, when the
  // folder cannot be made or the file cannot be written (a full disk); the reason names the
  // folder and the cause, not the file, so that it is the same for every file a full disk loses.
  // `stored_as` gets the name the file was given.
  bool Store(std::string_view acronym, std::string_view name, std::span<const std::uint8_t> bytes,
             std::string* stored_as, std::string* problem);

 private:
  std::string root_;
  std::uint64_t next_temporary_ = 0;
};

}  // namespace lvsim
