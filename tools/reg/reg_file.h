// .reg files: the text form of registry keys and values that regedit and reg.exe read and write.
//
// Reading accepts "REGEDIT4" and "Windows Registry Editor Version 5.00" files, in UTF-8 (with or
// without a byte-order mark) or UTF-16LE with its byte-order mark, with CRLF or LF lines. Writing
// produces "Windows Registry Editor Version 5.00" files in UTF-8 with CRLF lines.
//
// Text is bytes here, as in the registry: names and REG_SZ data are stored as the file spells them
// in UTF-8. In a Version 5.00 file the hex(1), hex(2) and hex(7) forms hold UTF-16LE text, which is
// converted to and from those bytes; a byte that is not part of valid UTF-8 travels as the unpaired
// surrogate U+DC00 + byte, so every stored value comes back byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace lvreg {

struct RegFileValue {
  std::string name;     // empty: the key's default value ("@")
  bool remove = false;  // "name"=-
  win::DWORD type = 0;
  std::string data;  // the exact bytes to store
  int line = 0;
};

struct RegFileKey {
  std::string path;     // below HKEY_LOCAL_MACHINE, '\'-separated; empty: HKEY_LOCAL_MACHINE itself
  bool remove = false;  // [-KEY]: the key and everything below it
  std::vector<RegFileValue> values;
  int line = 0;
};

struct RegFile {
  std::vector<RegFileKey> keys;
};

struct RegFileError {
  int line;  // 1-based line of the file where the fault is
  std::string message;
};

// Parses a whole file. On a fault returns where and what it is; `file` is then incomplete and must
// not be applied.
std::optional<RegFileError> ParseRegFile(std::string_view text, RegFile& file);

// Writes keys and their values (removals are ignored) as a Version 5.00 file.
std::string FormatRegFile(const std::vector<RegFileKey>& keys);

// "HKEY_LOCAL_MACHINE" or "HKLM", optionally followed by '\' and a path: the path below the root,
// with one trailing '\' dropped. Anything else, or a path with an empty name: nullopt.
std::optional<std::string> PathBelowRoot(std::string_view key);

}  // namespace lvreg
