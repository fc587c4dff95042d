// Which program CreateProcessA starts for a token. Paths follow platform/file/path.h ('\' and '/'
// both separate; case-insensitive matching when the exact path does not exist).
//
// Programs: a token with a directory is a path (relative to the current directory). A bare name is
// looked up in the calling program's own directory, then the current directory, then the system
// directory, then each PATH entry. In every place the name is tried as written and then, when its last component has no
// extension, with ".exe" appended. Only regular files count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

struct ProgramSearch {
  std::string own_directory;  // the calling program's directory
  std::string current_directory;
  // Windows' own programs live in its system directory; here that is the folder where an
  // installation keeps the stand-ins of the programs outside the system (libexec/lumivox beside
  // this platform's library). Empty where there is none, as in the build tree.
  std::string system_directory;
  std::string path_variable;  // PATH, ':'-separated
};

// The search places of this process.
ProgramSearch CurrentProgramSearch();

struct ProgramLookupResult {
  std::string path;                       // the file to start, when found
  win::DWORD error = win::ERROR_SUCCESS;  // else ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND
};

// The program that `token` names: with `search` (CreateProcessA without an application name) by the
// rules above; without it (an application name) only as a path, with no extension added.
ProgramLookupResult FindProgram(std::string_view token, bool search, const ProgramSearch& where);

}  // namespace platform
