// The registry: the HKEY_LOCAL_MACHINE hive in one SQLite database, behind the Win32 registry
// calls.
//
// The contract (docs/architecture.md, Registry, in brief):
// - Location: the file LUMIVOX_REGISTRY names, else $XDG_CONFIG_HOME/lumivox/registry.sqlite
//   ($XDG_CONFIG_HOME defaulting to ~/.config). The file is made by the first call that may write
//   (a create, a set, a delete, an open with write rights, a transaction), with mode 0600, a new
//   directory with mode 0700; existing ones keep their modes. Until then the store is an empty
//   hive: reads find nothing and make neither file nor directory.
// - One database connection per process, opened at the first call; every call is thread-safe.
// - Key paths and value names are case-insensitive (ASCII letters) and case-preserving. Key paths
//   separate their names with '\'; a path may not begin with '\' nor hold an empty name
//   (ERROR_BAD_PATHNAME). The default value of a key is the value with the empty (or null) name.
// - Values keep their type and their exact bytes: a REG_SZ holds its terminating zero only when the
//   writer counted it in the size.
// - Every write is one atomic, durable transaction that other processes see as soon as the call
//   returns. A busy store (another process writing) is waited for.
// - A store this process may not write (the file or its directory is read-only by its mode, or the
//   file system is read-only) still serves reads; opening a key with write access and
//   RegCreateKeyExA fail with ERROR_ACCESS_DENIED. The mode bits decide even for root, so that a
//   store made read-only with chmod is read-only for every user.
// - A file that is not a registry database (not SQLite, damaged, or another program's database)
//   gives ERROR_BADDB on every call and is never changed.
//
// Results are Win32 error numbers (ERROR_SUCCESS = 0), returned rather than kept as the last error,
// as the Windows registry calls do. Rights of a key handle are checked as on Windows: reading
// values needs KEY_QUERY_VALUE, writing or deleting values KEY_SET_VALUE, creating subkeys through
// the handle KEY_CREATE_SUB_KEY, enumerating subkeys KEY_ENUMERATE_SUB_KEYS; otherwise
// ERROR_ACCESS_DENIED.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;

// The one predefined root; closing it does nothing and succeeds, as on Windows.
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002));

// Key access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x00020019;   // read control, query, enumerate, notify
constexpr REGSAM KEY_WRITE = 0x00020006;  // read control, set value, create subkey
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
// The rights that need a writable store: set value, create subkey, create link, delete, write DAC,
// write owner.
constexpr REGSAM KEY_WRITE_RIGHTS = 0x000D0026;

// RegCreateKeyExA options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
constexpr DWORD REG_OPTION_VOLATILE = 0x00000001;
constexpr DWORD REG_CREATED_NEW_KEY = 0x00000001;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x00000002;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Limits of names, as on Windows: a key name at most 255 characters, a value name at most 16383.
constexpr DWORD REG_MAX_KEY_NAME = 255;
constexpr DWORD REG_MAX_VALUE_NAME = 16383;

// Creates the key lpSubKey below hKey (every missing key of the path) or opens it, with the rights
// samDesired. lpClass, dwOptions and lpSecurityAttributes are accepted and not kept (every key is
// non-volatile). *lpdwDisposition, when given, tells REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. A read-only store: ERROR_ACCESS_DENIED.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);

// Opens an existing key (a null or empty lpSubKey opens hKey's own key again). A missing key:
// ERROR_FILE_NOT_FOUND. Write rights on a read-only store: ERROR_ACCESS_DENIED.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Reads a value. lpReserved must be null. With lpData null, reports the type and (with lpcbData)
// the size. With a buffer: *lpcbData in is its size; a value that does not fit gives
// ERROR_MORE_DATA with the needed size in *lpcbData and the type in *lpType, and the buffer's
// contents are unspecified. A missing value: ERROR_FILE_NOT_FOUND.
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);

// Writes a value: the type and exactly cbData bytes of lpData (replacing any earlier value).
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData);

// Deletes a value. A missing value: ERROR_FILE_NOT_FOUND.
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);

// Deletes the key lpSubKey below hKey, which must have no subkeys (else ERROR_ACCESS_DENIED), with
// its values. Handles still open on it then fail with ERROR_KEY_DELETED.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);

// Deletes the key lpSubKey below hKey with all its subkeys and values; a null lpSubKey deletes the
// subkeys and values of hKey itself and keeps the key.
LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);

// Subkey number dwIndex of hKey, in the order of their case-folded names. *lpcchName in: the size
// of lpName in characters with room for the zero; out: the length without it. Past the last subkey:
// ERROR_NO_MORE_ITEMS; a small buffer: ERROR_MORE_DATA. The class is always empty and the last
// write time is not kept (zero).
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

// Value number dwIndex of hKey, in the order of their case-folded names (the default value first).
// The name as in RegEnumKeyExA, type and data as in RegQueryValueExA.
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Closes a key handle. An unknown or already closed handle: ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY hKey);

// Our own additions.

// Runs the database's full integrity check: ERROR_SUCCESS, or ERROR_REGISTRY_CORRUPT (or
// ERROR_BADDB for a file that is not a registry database).
LONG RegCheckStore();

// Makes every registry write of the calling thread, from construction to Commit, one transaction:
// all of them take effect together at Commit, or none does (destruction without Commit, or a
// process that dies first). Reads of the thread see its own uncommitted writes. Other threads of
// the process wait for their registry calls until the transaction ends; other processes see nothing
// of it until Commit. A failed write inside the transaction leaves the transaction open; the caller
// decides whether to commit what succeeded or to drop everything. Transactions do not nest: a
// second one on the same thread gives ERROR_INVALID_FUNCTION from Status. A transaction belongs to
// the thread that made it and must end (Commit, Rollback or destruction) on that thread.
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // ERROR_SUCCESS when the transaction began (a read-only store: ERROR_ACCESS_DENIED).
  LONG Status() const { return status_; }
  // Makes the writes take effect; after it the object is spent.
  LONG Commit();
  // Drops the writes; the destructor does it when Commit was not called.
  void Rollback();

 private:
  LONG status_;
  bool open_;
};

// Makes the registry reads of the calling thread, from construction to destruction, one read
// transaction: they see one state of the store and take the store's lock once, which is most of
// what a read costs. Other threads of the process wait for their registry calls until it ends;
// writes inside it fail with ERROR_INVALID_FUNCTION. Inside a RegistryTransaction, or on a store
// without a hive, it does nothing. It belongs to the thread that made it.
class RegistryReadTransaction {
 public:
  RegistryReadTransaction();
  ~RegistryReadTransaction();
  RegistryReadTransaction(const RegistryReadTransaction&) = delete;
  RegistryReadTransaction& operator=(const RegistryReadTransaction&) = delete;

 private:
  bool open_ = false;
};

}  // namespace win

namespace platform {

// The registry's file, as the location above names it, whether it exists yet or not.
std::string RegistryFilePath();

}  // namespace platform
