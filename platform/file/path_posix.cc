#include "platform/file/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  // lstat counts a dangling symbolic link as existing, since its name is taken.
  return lstat(path.c_str(), &info) == 0;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The entry of `directory` that names `component` without regard to case, or an empty string.
std::string FindEntryIgnoringCase(const std::string& directory, std::string_view component) {
  // An empty directory stands for the start of a relative path.
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (!EqualIgnoringAsciiCase(name, component)) continue;
    // Keeping the smallest name makes the choice independent of the order readdir delivers.
    if (best.empty() || name < best) best = name;
  }
  closedir(dir);
  return best;
}

// The views point into path, whose characters must outlive them. Repeated and trailing slashes
// give no empty entries: "/a//b/" yields "a" and "b".
std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

}  // namespace

std::string ResolvePath(std::string_view path) {
  std::string posix = ToPosixSeparators(path);
  if (posix.empty() || Exists(posix)) return posix;

  const bool absolute = posix.front() == '/';
  std::string resolved = absolute ? "/" : "";
  bool still_resolving = true;
  for (std::string_view component : SplitComponents(posix)) {
    std::string name(component);
    if (still_resolving && component != "." && component != "..") {
      std::string candidate = resolved + name;
      if (!Exists(candidate)) {
        std::string found = FindEntryIgnoringCase(resolved, component);
        if (found.empty()) {
          // Nothing can exist below a missing component, so the rest is copied without lookups.
          // With only "data" on disk, "DATA/New/X.txt" becomes "data/New/X.txt".
          still_resolving = false;
        } else {
          name = found;
        }
      }
    }
    resolved += name;
    resolved += '/';
  }
  // Keep a trailing separator only where the caller gave one.
  if (resolved.size() > 1 && posix.back() != '/') resolved.pop_back();
  return resolved;
}

}  // namespace platform
