/*
 * Answers profile reads and writes straight from the file: each call loads and parses the text
 * again, so no state is kept between calls. The read functions go through ReadDocument, then cut
 * the answer to the caller's buffer or turn it into a number. The write function checks its
 * arguments, edits the parsed text in memory and replaces the file only if the edit counts as a
 * change.
 */
#include "platform/profile/profile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile/profile_document.h"
#include "platform/profile/profile_file.h"

namespace platform {
namespace {

// Drops the read error, so readers see an empty profile instead. WritePrivateProfileStringA calls
// ReadProfileFile itself because it has to stop on that error.
ProfileDocument ReadDocument(const char* file_name) {
  win::DWORD ignored = win::ERROR_SUCCESS;
  std::optional<std::string> text = ReadProfileFile(ProfilePath(file_name), &ignored);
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
  // The names "ab" and "c" make a list of 5 characters, NULs included. Size 6 holds it and returns
  // 5; at size 5 only 3 characters and two NULs are written and 3 is returned. Sizes 0 and 1 had
  // to leave earlier, since size - 2 would wrap.
  std::memcpy(out, list.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

win::DWORD CopyString(const std::string& text, char* out, win::DWORD size) {
  // Without this, size - 1 would wrap to a huge count. At size 4, "abcdef" is cut to "abc" and
  // returns 3, the same as a text that fits exactly.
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
  // Only a missing key takes the default; a key with an empty value yields an empty string, unlike
  // in GetPrivateProfileIntA.
  if (!value) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return platform::CopyString(platform::DefaultText(default_value), returned_string, size);
  }
  return platform::CopyString(*value, returned_string, size);
}

UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name) {
  if (app_name == nullptr || key_name == nullptr || file_name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // A default of -1 comes back as 0xFFFFFFFF.
    return static_cast<UINT>(default_value);
  }
  std::optional<std::string> value = platform::ReadDocument(file_name).Value(app_name, key_name);
  if (!value || value->empty()) return static_cast<UINT>(default_value);
  return platform::ParseProfileInteger(*value);
}

BOOL WritePrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR string, LPCSTR file_name) {
  using platform::ProfileDocument;
  // The null tests come first because the checks after them read the strings.
  if (app_name == nullptr || file_name == nullptr ||
      !ProfileDocument::IsWritableSection(app_name) ||
      (key_name != nullptr && !ProfileDocument::IsWritableKey(key_name)) ||
      (string != nullptr && !ProfileDocument::IsWritableValue(string))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path = platform::ProfilePath(file_name);
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> text = platform::ReadProfileFile(path, &error);
  // Going on with empty text would replace the unreadable file with just the new entry.
  if (!text) {
    SetLastError(error);
    return FALSE;
  }
  ProfileDocument document(*text);
  // SetValue reports nothing, so a set counts as a change and rewrites the file even if the value
  // is the same.
  bool changed = true;
  if (key_name == nullptr) {
    changed = document.DeleteSection(app_name);
  } else if (string == nullptr) {
    changed = document.DeleteKey(app_name, key_name);
  } else {
    document.SetValue(app_name, key_name, string);
  }
  // Deleting what is not there leaves the file, and a missing file, as it was.
  if (changed && !platform::ReplaceProfileFile(path, document.Text(), &error)) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace win
