/*
 * Turns a program token into the path of a file to start, or into an error code. FindProgram
 * either resolves the token directly as a path or walks the places gathered by
 * CurrentProgramSearch, and the first regular file wins. Both ways end in ResolveProgramFile,
 * which passes each candidate through ResolvePath before testing it. The places are read afresh on
 * each CurrentProgramSearch call, except the system directory, which is kept after the first.
 */
#include "platform/process/program_lookup.h"

#include "platform/file/path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// stat follows symbolic links, so a link to a regular file counts; execute permission is not
// looked at here.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Only the last component counts: "v1.2/tool" has no extension. A leading dot does not make one
// either, so ".tool" still gets ".exe" tried, while "tool.1" does not.
bool HasExtension(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = last.find_last_of('.');
  return dot != std::string_view::npos && dot != 0;
}

// The first regular file among `path` and, when it lacks an extension and `add_exe` is set,
// `path` + ".exe".
std::optional<std::string> ResolveProgramFile(const std::string& path, bool add_exe) {
  std::vector<std::string> candidates{path};
  if (add_exe && !HasExtension(path)) candidates.push_back(path + ".exe");
  for (const std::string& candidate : candidates) {
    std::string resolved = ResolvePath(candidate);
    if (IsRegularFile(resolved)) return resolved;
  }
  return std::nullopt;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The installation's system directory, found from where this library lies; computed once.
const std::string& InstalledSystemDirectory() {
  static const std::string directory = [] {
    Dl_info info;
    // dladdr maps the address of a function in this library to the file the library was loaded
    // from.
    if (dladdr(reinterpret_cast<void*>(&CurrentProgramSearch), &info) == 0 ||
        info.dli_fname == nullptr) {
      return std::string();
    }
    std::string candidate = ParentOf(info.dli_fname) + "/" + LV_SYSTEM_DIR_FROM_LIBDIR;
    return Exists(candidate) ? candidate : std::string();
  }();
  return directory;
}

}  // namespace

ProgramSearch CurrentProgramSearch() {
  ProgramSearch where;
  char buffer[PATH_MAX];
  // readlink writes no terminator, so one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    buffer[n] = '\0';
    where.own_directory = ParentOf(buffer);
  }
  if (getcwd(buffer, sizeof buffer) != nullptr) where.current_directory = buffer;
  where.system_directory = InstalledSystemDirectory();
  if (const char* path = getenv("PATH")) where.path_variable = path;
  return where;
}

ProgramLookupResult FindProgram(std::string_view token, bool search, const ProgramSearch& where) {
  ProgramLookupResult result;
  std::string name = ToPosixSeparators(token);
  if (name.empty()) {
    result.error = win::ERROR_FILE_NOT_FOUND;
    return result;
  }
  bool bare = name.find('/') == std::string::npos;
  if (!search || !bare) {
    if (std::optional<std::string> found = ResolveProgramFile(name, search)) {
      result.path = *found;
      return result;
    }
    // A bare name gets here only without `search`; it has no directory part that could be missing.
    bool parent_exists = bare || Exists(ResolvePath(ParentOf(name)));
    result.error = parent_exists ? win::ERROR_FILE_NOT_FOUND : win::ERROR_PATH_NOT_FOUND;
    return result;
  }

  std::vector<std::string> places{where.own_directory, where.current_directory,
                                  where.system_directory};
  std::size_t start = 0;
  const std::string& path_variable = where.path_variable;
  // For "/a:/b" (size 5) start goes 0, 3, 6, adding "/a" and then "/b"; an empty PATH makes one
  // pass and adds nothing.
  while (start <= path_variable.size()) {
    std::size_t colon = path_variable.find(':', start);
    if (colon == std::string::npos) colon = path_variable.size();
    // An empty PATH entry means the current directory, which is searched already.
    if (colon > start) places.push_back(path_variable.substr(start, colon - start));
    start = colon + 1;
  }
  for (const std::string& place : places) {
    // JoinPath would return the bare name for an empty place, which would search the current
    // directory out of turn.
    if (place.empty()) continue;
    if (std::optional<std::string> found = ResolveProgramFile(JoinPath(place, name), true)) {
      result.path = *found;
      return result;
    }
  }
  result.error = win::ERROR_FILE_NOT_FOUND;
  return result;
}

}  // namespace platform
