// Directories, links and copies with the Windows calls' names and results, the program's own path,
// and the user's data folder.
//
// Paths resolve as in platform/file/path.h. A failed call returns FALSE with the reason in
// GetLastError() (ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS, ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
#pragma once

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

// Creates one directory (its parent must exist); the security argument is not used.
BOOL CreateDirectoryA(LPCSTR path_name, void* security_attributes);

// Makes `symlink_file_name` a symbolic link to `target_file_name`, which need not exist. The flags
// (file or directory) make no difference here.
constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;
BOOL CreateSymbolicLinkA(LPCSTR symlink_file_name, LPCSTR target_file_name, DWORD flags);

// Copies a file's bytes and permission bits. With fail_if_exists an existing new file fails the
// call with ERROR_FILE_EXISTS; otherwise it is replaced.
BOOL CopyFileA(LPCSTR existing_file_name, LPCSTR new_file_name, BOOL fail_if_exists);

}  // namespace win

namespace platform {

// The names in a directory (without "." and ".."), sorted; false with the reason in GetLastError().
bool ListDirectory(const std::string& path, std::vector<std::string>* names);

// The running program's own file, as an absolute path; empty when it cannot be told.
std::string ProgramFilePath();

// An XDG base directory: `variable` (XDG_CONFIG_HOME, XDG_DATA_HOME) when it holds an absolute
// path, else `below_home` ("/.config", "/.local/share") below the user's home. Touches nothing.
std::string XdgBaseDirectory(const char* variable, const char* below_home);

// $XDG_DATA_HOME/lumivox, else ~/.local/share/lumivox: where a user's own copy of what the product
// installs lives. Touches nothing.
std::string UserDataDirectory();

}  // namespace platform
