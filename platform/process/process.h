// Processes: starting programs, opening processes by id, their exit codes and their end.
//
// The contract (docs/architecture.md, Processes, in brief):
// - CreateProcessA never goes through a shell. Without an application name the program is the first
//   token of the command line (platform/process/command_line.h; an unquoted token that names no
//   program is extended over the blanks after it, as Windows does) and is looked up as
//   platform/process/program_lookup.h says; with one, the application name is the program's path
//   and is not searched. The child's argv is the command line split by the Windows rules (the
//   application name alone when there is no command line). The current directory argument sets the
//   child's working directory (a '\' path, matched case-insensitively like any other); null keeps
//   ours. `environment` is null (ours) or a Windows block "A=1\0B=2\0\0".
// - The child gets no handles of ours and no open files beyond standard input, output and error,
//   whatever `inherit_handles` says: our handles are not descriptors a child could use.
// - Both handles of PROCESS_INFORMATION are waitable and become signalled when the process ends.
//   hThread stands for the process's main thread: on Linux its id is the process id, and it ends
//   with the process; GetExitCodeProcess refuses it (ERROR_INVALID_HANDLE), as Windows does.
// - GetExitCodeProcess gives STILL_ACTIVE (259) while the process runs, then its exit status; a
//   process ended by signal N has exit code 128 + N; one ended by TerminateProcess has the code
//   given there. A Linux exit status has 8 bits, so a program's own exit code is 0 to 255.
// - Every program started here is reaped as soon as it ends, whether or not anyone keeps a handle,
//   so no zombies are left behind; a kept handle still learns the exit code.
// - OpenProcess of any process id gives a waitable handle. For a process that is not our child the
//   exit status is the parent's to collect: we read it while the ended process waits for its
//   parent, and when the parent has already collected it we report kUnknownExitCode.
// - Errors: a missing program ERROR_FILE_NOT_FOUND, a missing directory on its path
//   ERROR_PATH_NOT_FOUND, a bad working directory ERROR_DIRECTORY, a file that cannot be run
//   ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT, no process with that id ERROR_INVALID_PARAMETER.
#pragma once

#include "platform/last_error.h"
#include "platform/win_types.h"

namespace win {

using LPBYTE = BYTE*;

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD DETACHED_PROCESS = 0x00000008;
constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// What GetExitCodeProcess reports for a process that was not ours to reap and whose status its
// parent collected before we could read it: not STILL_ACTIVE, and not success.
constexpr DWORD kUnknownExitCode = 1;

// The start-up record is accepted and not used: there are no windows or consoles to place.
BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line,
                    LPSECURITY_ATTRIBUTES process_attributes,
                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                    DWORD creation_flags, LPVOID environment, LPCSTR current_directory,
                    LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information);

// Access rights are accepted and not enforced; the user's own processes are all open to it.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// Ends the process at once (SIGKILL); its exit code becomes `exit_code`. A process that has
// already ended: FALSE with ERROR_ACCESS_DENIED, as on Windows.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

DWORD GetCurrentProcessId();

// The process id behind a process handle, 0 (ERROR_INVALID_HANDLE) for anything else.
DWORD GetProcessId(HANDLE process);

}  // namespace win
