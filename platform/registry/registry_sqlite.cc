// The registry over one SQLite database (see registry.h for the contract).
//
// Storage: a table of keys (each with its parent, its name as written and its case-folded name) and
// a table of values keyed by (key, folded name). Names and data are stored as blobs so that every
// byte survives. Key ids are never reused (AUTOINCREMENT), so that a handle to a deleted key can
// tell, even after a key of the same path has been made again.
//
// Durability: journal_mode=DELETE with synchronous=EXTRA. A rollback journal keeps a read-only
// store readable without side files (WAL would need a writable -shm file beside it), a writer
// killed at any point leaves a hot journal that the next connection rolls back, and EXTRA syncs the
// journal, the database and, after the journal is unlinked, its directory, so a committed write
// also survives a power cut. Each commit is visible to other processes as soon as it returns.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file/directory.h"

namespace win {
namespace {

constexpr int kApplicationId = 0x4C565247;  // "LVRG": this file is a registry store
constexpr int kSchemaVersion = 1;
constexpr std::int64_t kRootKeyId = 1;
constexpr int kBusyTimeoutMs = 10000;
constexpr std::uintptr_t kFirstHandle = 0x1000;

// Unwinds an operation to its API function, which returns the error number.
struct RegistryError {
  LONG code;
};

[[noreturn]] void Fail(LONG code) {
  throw RegistryError{code};
}

// Windows folds registry names by upper-casing; for ASCII letters lower-casing is the same
// relation.
std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Splits a key path into its names. A null or empty path is the key itself; one trailing '\' is
// allowed, as Windows allows it.
std::vector<std::string> SplitPath(LPCSTR path) {
  std::vector<std::string> names;
  if (path == nullptr || *path == '\0') return names;
  std::string_view rest(path);
  if (rest.front() == '\\') Fail(ERROR_BAD_PATHNAME);
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    std::size_t end = rest.find('\\');
    std::string_view name = rest.substr(0, end);
    if (name.empty()) Fail(ERROR_BAD_PATHNAME);
    if (name.size() > REG_MAX_KEY_NAME) Fail(ERROR_INVALID_PARAMETER);
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

std::string_view ValueName(LPCSTR name) {
  std::string_view view = name == nullptr ? std::string_view() : std::string_view(name);
  if (view.size() > REG_MAX_VALUE_NAME) Fail(ERROR_INVALID_PARAMETER);
  return view;
}

LONG FromSqlite(int rc, bool writing) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_LOCK_VIOLATION;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

// The write permission that the mode bits give this process, as if it were not privileged: root
// otherwise writes everything, and a store made read-only with chmod must stay read-only.
bool ModeAllowsWrite(const struct stat& st) {
  if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
  if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) != 0;
  std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr) + 1));
  int count = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<std::size_t>(i)] == st.st_gid) return (st.st_mode & S_IWGRP) != 0;
  }
  return (st.st_mode & S_IWOTH) != 0;
}

bool PathIsWritable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  return ModeAllowsWrite(st) && access(path.c_str(), W_OK) == 0;  // access: read-only mounts
}

std::string StorePath() {
  if (const char* named = getenv("LUMIVOX_REGISTRY"); named != nullptr && *named != '\0') {
    return named;
  }
  return platform::XdgBaseDirectory("XDG_CONFIG_HOME", "/.config") + "/lumivox/registry.sqlite";
}

std::string ParentDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the missing directories of path, each with mode 0700. Failures are left to the opening of
// the file, which then finds the store missing or read-only.
void MakeDirectories(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) == 0) return;
  MakeDirectories(ParentDirectory(path));
  if (mkdir(path.c_str(), 0700) == 0) chmod(path.c_str(), 0700);
}

// A new store file gets mode 0600 whatever the umask; an existing one keeps its mode.
void CreateStoreFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  fchmod(fd, 0600);
  close(fd);
}

struct KeyHandle {
  std::int64_t id;
  REGSAM access;
};

class Store;

// One cached prepared statement in use; resets itself when it goes out of scope.
class Statement {
 public:
  Statement(Store& store, const char* sql, bool writing);
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // Blobs keep every byte of a name or value; an empty one must still not be NULL.
  Statement& Bind(int index, std::string_view bytes) {
    static const char kEmpty = '\0';
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) Fail(ERROR_INVALID_PARAMETER);
    Check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                            static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Check(rc);
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string_view Bytes(int column) {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr || size <= 0) return {};
    return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(FromSqlite(rc, writing_));
  }
  sqlite3_stmt* stmt_;
  bool writing_;
};

class Store {
 public:
  static Store& Instance() {
    static Store* store = new Store();  // never destroyed: calls may come from other static dtors
    return *store;
  }

  std::recursive_mutex& Mutex() { return mutex_; }

  // Opens the connection on the first call of the process (again in a forked child, whose inherited
  // connection must not be used), and fails every call with the error of a store that cannot be
  // used.
  void Ready() {
    if (pid_ != getpid()) {
      // The parent's connection is left alone: closing it here could drop the parent's file locks.
      db_ = nullptr;
      statements_.clear();
      transaction_open_ = false;
      transaction_lost_ = false;
      reading_ = false;
      pid_ = getpid();
      must_open_ = true;
    }
    if (must_open_) {
      open_error_ = ERROR_SUCCESS;
      Open();
      // A file that is not a registry stays refused; a busy or unreadable one is tried again at
      // the next call.
      must_open_ = open_error_ != ERROR_SUCCESS && open_error_ != ERROR_BADDB;
      if (must_open_) Close();
    }
    if (open_error_ != ERROR_SUCCESS) Fail(open_error_);
  }

  bool Writable() const { return writable_; }
  bool HasSchema() const { return has_schema_; }
  bool InTransaction() const { return transaction_open_ || reading_; }

  sqlite3_stmt* Prepare(const char* sql, bool writing) {
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) Fail(FromSqlite(rc, writing));
    statements_.emplace(sql, stmt);
    return stmt;
  }

  void Exec(const char* sql, bool writing) {
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(FromSqlite(rc, writing));
  }

  // Runs one write as an atomic unit: its own immediate transaction, or a savepoint inside the
  // thread's RegistryTransaction, so that a failed write leaves nothing half done.
  template <typename Body>
  void Write(Body body) {
    if (reading_) Fail(ERROR_INVALID_FUNCTION);
    if (!writable_) Fail(ERROR_ACCESS_DENIED);
    if (!has_schema_) Fail(ERROR_ACCESS_DENIED);
    const char* begin = transaction_open_ ? "SAVEPOINT one_write" : "BEGIN IMMEDIATE";
    const char* commit = transaction_open_ ? "RELEASE one_write" : "COMMIT";
    const char* rollback =
        transaction_open_ ? "ROLLBACK TO one_write; RELEASE one_write" : "ROLLBACK";
    if (transaction_lost_) Fail(ERROR_CANTWRITE);
    Exec(begin, true);
    try {
      body();
      Exec(commit, true);
    } catch (const RegistryError&) {
      sqlite3_exec(db_, rollback, nullptr, nullptr, nullptr);
      // Some failures (a full disk, an I/O error) make SQLite roll the whole transaction back;
      // what the thread wrote before is gone, so its Commit must not report success.
      if (transaction_open_ && sqlite3_get_autocommit(db_) != 0) transaction_lost_ = true;
      throw;
    }
  }

  // Runs a read in one read transaction, so that it sees one state of the store.
  template <typename Body>
  void Read(Body body) {
    if (transaction_open_ || reading_ || !has_schema_) {
      body();
      return;
    }
    // Every item read of the product comes here: the two statements stay prepared.
    Statement(*this, "BEGIN", false).Run();
    try {
      body();
      Statement(*this, "COMMIT", false).Run();
    } catch (const RegistryError&) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // One read transaction over several calls (RegistryReadTransaction); false when one is open
  // already or there is nothing to read.
  bool BeginRead() {
    if (transaction_open_ || reading_ || !has_schema_) return false;
    Statement(*this, "BEGIN", false).Run();
    reading_ = true;
    return true;
  }
  void EndRead() {
    if (!reading_) return;
    reading_ = false;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  void BeginTransaction() {
    if (!writable_ || !has_schema_) Fail(ERROR_ACCESS_DENIED);
    Exec("BEGIN IMMEDIATE", true);
    transaction_open_ = true;
  }
  void EndTransaction(bool commit) {
    transaction_open_ = false;
    if (transaction_lost_) {
      transaction_lost_ = false;
      if (commit) Fail(ERROR_CANTWRITE);
      return;
    }
    if (commit) {
      int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return;
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      Fail(FromSqlite(rc, true));
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  int Changes() const { return sqlite3_changes(db_); }
  std::int64_t LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

  HKEY AddHandle(std::int64_t id, REGSAM access) {
    std::uintptr_t value = next_handle_;
    next_handle_ += 4;
    handles_[value] = KeyHandle{id, access};
    return reinterpret_cast<HKEY>(value);
  }
  bool RemoveHandle(HKEY key) { return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) == 1; }

  // The key behind a handle; a key deleted since the handle was opened fails with
  // ERROR_KEY_DELETED.
  KeyHandle Lookup(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return KeyHandle{kRootKeyId, KEY_ALL_ACCESS};
    auto found = handles_.find(reinterpret_cast<std::uintptr_t>(key));
    if (found == handles_.end()) Fail(ERROR_INVALID_HANDLE);
    if (!has_schema_) return found->second;  // an empty hive: only the root can have been opened
    Statement exists(*this, "SELECT 1 FROM keys WHERE id = ?1", false);
    if (!exists.Bind(1, found->second.id).Step()) Fail(ERROR_KEY_DELETED);
    return found->second;
  }

  std::optional<std::int64_t> FindChild(std::int64_t parent, std::string_view name) {
    if (!has_schema_) return std::nullopt;
    Statement find(*this, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2", false);
    if (!find.Bind(1, parent).Bind(2, Fold(name)).Step()) return std::nullopt;
    return find.Int(0);
  }

 private:
  Store() = default;

  void Close() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
  }

  void Open() {
    std::string path = StorePath();
    std::string directory = ParentDirectory(path);
    MakeDirectories(directory);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) CreateStoreFile(path);
    if (stat(path.c_str(), &st) != 0) {
      // No store and none can be made here: an empty hive that cannot be written.
      writable_ = false;
      has_schema_ = false;
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      open_error_ = ERROR_BADDB;
      return;
    }
    writable_ = PathIsWritable(path) && PathIsWritable(directory);
    int flags = (writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_EXRESCODE;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      open_error_ = FromSqlite(rc, false);
      if (open_error_ == ERROR_CANTREAD) open_error_ = ERROR_CANTOPEN;
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The file may come from anywhere: no schema-defined code may run on our behalf.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    try {
      Exec("PRAGMA synchronous = EXTRA", false);
      if (writable_) {
        Statement mode(*this, "PRAGMA journal_mode = DELETE", false);
        mode.Run();
      }
      CheckOrCreateSchema();
      // A damaged store is refused as a whole at the start rather than found out halfway
      // through some later write; the check reads every page of the (small) file once.
      if (has_schema_) {
        Statement check(*this, "PRAGMA quick_check", false);
        while (check.Step()) {
          if (check.Bytes(0) != "ok") Fail(ERROR_BADDB);
        }
      }
    } catch (const RegistryError& error) {
      open_error_ = error.code == ERROR_REGISTRY_CORRUPT ? ERROR_BADDB : error.code;
    }
  }

  // Returns whether the file holds our schema; a file with other tables, or another program's
  // marks, is not ours and is refused rather than changed.
  bool HasOurSchema() {
    std::int64_t application_id;
    std::int64_t version;
    std::int64_t tables;
    {
      Statement query(*this, "PRAGMA application_id", false);
      query.Step();
      application_id = query.Int(0);
    }
    {
      Statement query(*this, "PRAGMA user_version", false);
      query.Step();
      version = query.Int(0);
    }
    {
      Statement query(*this, "SELECT count(*) FROM sqlite_schema", false);
      query.Step();
      tables = query.Int(0);
    }
    if (application_id == kApplicationId && version == kSchemaVersion) {
      Statement ours(*this,
                     "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                     " AND name IN ('keys', 'vals')",
                     false);
      ours.Step();
      if (ours.Int(0) != 2) Fail(ERROR_BADDB);
      return true;
    }
    if (application_id == 0 && version == 0 && tables == 0) return false;
    Fail(ERROR_BADDB);
  }

  void CheckOrCreateSchema() {
    has_schema_ = HasOurSchema();
    if (has_schema_ || !writable_) return;
    // Another process may be making the schema at the same moment: decide again under the lock.
    Exec("BEGIN IMMEDIATE", true);
    try {
      if (!HasOurSchema()) {
        Exec(
            "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
            " name BLOB NOT NULL, folded BLOB NOT NULL, UNIQUE(parent, folded));"
            "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
            "INSERT INTO keys(id, parent, name, folded)"
            " VALUES(1, 0, CAST('HKEY_LOCAL_MACHINE' AS BLOB), CAST('hkey_local_machine' AS BLOB));"
            "PRAGMA application_id = 1280725575;"
            "PRAGMA user_version = 1;",
            true);
      }
      Exec("COMMIT", true);
    } catch (const RegistryError&) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    has_schema_ = true;
  }

  std::recursive_mutex mutex_;
  pid_t pid_ = 0;
  LONG open_error_ = ERROR_SUCCESS;
  sqlite3* db_ = nullptr;
  bool writable_ = false;
  bool has_schema_ = false;
  bool transaction_open_ = false;
  bool reading_ = false;
  bool transaction_lost_ = false;
  bool must_open_ = true;
  std::map<const char*, sqlite3_stmt*> statements_;
  std::map<std::uintptr_t, KeyHandle> handles_;
  std::uintptr_t next_handle_ = kFirstHandle;
};

static_assert(kApplicationId == 1280725575, "the schema text repeats the application id");

Statement::Statement(Store& store, const char* sql, bool writing)
    : stmt_(store.Prepare(sql, writing)), writing_(writing) {}

// Runs one API call under the process-wide lock, turning failures into error numbers.
template <typename Body>
LONG Call(Body body) {
  Store& store = Store::Instance();
  std::lock_guard<std::recursive_mutex> lock(store.Mutex());
  try {
    store.Ready();
    body(store);
    return ERROR_SUCCESS;
  } catch (const RegistryError& error) {
    return error.code;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

void RequireRights(const KeyHandle& key, REGSAM rights) {
  if ((key.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

std::int64_t ResolvePath(Store& store, std::int64_t base, const std::vector<std::string>& names) {
  std::int64_t id = base;
  for (const std::string& name : names) {
    std::optional<std::int64_t> child = store.FindChild(id, name);
    if (!child) Fail(ERROR_FILE_NOT_FOUND);
    id = *child;
  }
  return id;
}

// Copies a name into a caller's character buffer (Win32 enumeration rules).
void CopyName(std::string_view name, LPSTR buffer, LPDWORD chars) {
  if (chars == nullptr || buffer == nullptr) Fail(ERROR_INVALID_PARAMETER);
  if (name.size() + 1 > *chars) {
    *chars = static_cast<DWORD>(name.size() + 1);
    Fail(ERROR_MORE_DATA);
  }
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *chars = static_cast<DWORD>(name.size());
}

// Hands a stored value to the caller (RegQueryValueExA and RegEnumValueA rules).
void CopyValue(DWORD type, std::string_view data, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpType != nullptr) *lpType = type;
  if (lpcbData == nullptr) return;
  DWORD offered = *lpcbData;
  *lpcbData = static_cast<DWORD>(data.size());
  if (lpData == nullptr) return;
  if (data.size() > offered) Fail(ERROR_MORE_DATA);
  if (!data.empty()) std::memcpy(lpData, data.data(), data.size());
}

void DeleteSubtree(Store& store, std::int64_t id, bool keep_root) {
  const char* delete_values =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub"
      " ON k.parent = sub.id) DELETE FROM vals WHERE key IN sub";
  const char* delete_keys =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub"
      " ON k.parent = sub.id) DELETE FROM keys WHERE id IN sub AND id <> ?2";
  Statement(store, delete_values, true).Bind(1, id).Run();
  Statement(store, delete_keys, true).Bind(1, id).Bind(2, keep_root ? id : 0).Run();
}

}  // namespace

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Store& store) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    if (!store.Writable()) Fail(ERROR_ACCESS_DENIED);
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    std::int64_t id = 0;
    store.Write([&] {
      KeyHandle base = store.Lookup(hKey);
      id = base.id;
      for (const std::string& name : names) {
        if (std::optional<std::int64_t> child = store.FindChild(id, name)) {
          id = *child;
          continue;
        }
        RequireRights(base, KEY_CREATE_SUB_KEY);
        Statement insert(store, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)", true);
        insert.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Run();
        id = store.LastInsertId();
        disposition = REG_CREATED_NEW_KEY;
      }
    });
    *phkResult = store.AddHandle(id, samDesired);
    if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
  });
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Store& store) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    std::int64_t id = 0;
    store.Read([&] { id = ResolvePath(store, store.Lookup(hKey).id, names); });
    if ((samDesired & KEY_WRITE_RIGHTS) != 0 && !store.Writable()) Fail(ERROR_ACCESS_DENIED);
    *phkResult = store.AddHandle(id, samDesired);
  });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Call([&](Store& store) {
    std::string_view name = ValueName(lpValueName);
    store.Read([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_QUERY_VALUE);
      if (!store.HasSchema()) Fail(ERROR_FILE_NOT_FOUND);
      Statement query(store, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", false);
      if (!query.Bind(1, key.id).Bind(2, Fold(name)).Step()) Fail(ERROR_FILE_NOT_FOUND);
      CopyValue(static_cast<DWORD>(query.Int(0)), query.Bytes(1), lpType, lpData, lpcbData);
    });
  });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  return Call([&](Store& store) {
    std::string_view name = ValueName(lpValueName);
    std::string_view data(reinterpret_cast<const char*>(lpData), lpData == nullptr ? 0 : cbData);
    store.Write([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_SET_VALUE);
      // An existing value keeps the case of its name, as on Windows.
      Statement upsert(store,
                       "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                       " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                       " data = excluded.data",
                       true);
      upsert.Bind(1, key.id).Bind(2, name).Bind(3, Fold(name)).Bind(4, dwType).Bind(5, data).Run();
    });
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Call([&](Store& store) {
    std::string_view name = ValueName(lpValueName);
    if (!store.HasSchema()) {
      store.Lookup(hKey);
      Fail(store.Writable() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    store.Write([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_SET_VALUE);
      Statement remove(store, "DELETE FROM vals WHERE key = ?1 AND folded = ?2", true);
      remove.Bind(1, key.id).Bind(2, Fold(name)).Run();
      if (store.Changes() == 0) Fail(ERROR_FILE_NOT_FOUND);
    });
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return Call([&](Store& store) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    store.Write([&] {
      std::int64_t id = ResolvePath(store, store.Lookup(hKey).id, names);
      if (id == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
      Statement children(store, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", true);
      if (children.Bind(1, id).Step()) Fail(ERROR_ACCESS_DENIED);
      DeleteSubtree(store, id, false);
    });
  });
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  return Call([&](Store& store) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    store.Write([&] {
      std::int64_t id = ResolvePath(store, store.Lookup(hKey).id, names);
      DeleteSubtree(store, id, names.empty() || id == kRootKeyId);
    });
  });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Store& store) {
    store.Read([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_ENUMERATE_SUB_KEYS);
      if (!store.HasSchema()) Fail(ERROR_NO_MORE_ITEMS);
      Statement query(store,
                      "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
                      false);
      if (!query.Bind(1, key.id).Bind(2, dwIndex).Step()) Fail(ERROR_NO_MORE_ITEMS);
      CopyName(query.Bytes(0), lpName, lpcchName);
    });
    if (lpClass != nullptr && lpcchClass != nullptr && *lpcchClass > 0) *lpClass = '\0';
    if (lpcchClass != nullptr) *lpcchClass = 0;
    if (lpftLastWriteTime != nullptr) *lpftLastWriteTime = FILETIME{0, 0};
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  return Call([&](Store& store) {
    store.Read([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_QUERY_VALUE);
      if (!store.HasSchema()) Fail(ERROR_NO_MORE_ITEMS);
      Statement query(store,
                      "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY folded"
                      " LIMIT 1 OFFSET ?2",
                      false);
      if (!query.Bind(1, key.id).Bind(2, dwIndex).Step()) Fail(ERROR_NO_MORE_ITEMS);
      CopyName(query.Bytes(0), lpValueName, lpcchValueName);
      CopyValue(static_cast<DWORD>(query.Int(1)), query.Bytes(2), lpType, lpData, lpcbData);
    });
  });
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  Store& store = Store::Instance();
  std::lock_guard<std::recursive_mutex> lock(store.Mutex());
  return store.RemoveHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegCheckStore() {
  return Call([](Store& store) {
    if (!store.HasSchema()) return;
    Statement check(store, "PRAGMA integrity_check", false);
    while (check.Step()) {
      if (check.Bytes(0) != "ok") Fail(ERROR_REGISTRY_CORRUPT);
    }
  });
}

RegistryTransaction::RegistryTransaction() : status_(ERROR_SUCCESS), open_(false) {
  Store& store = Store::Instance();
  store.Mutex().lock();
  status_ = Call([](Store& store) {
    if (store.InTransaction()) Fail(ERROR_INVALID_FUNCTION);
    store.BeginTransaction();
  });
  open_ = status_ == ERROR_SUCCESS;
  // The lock stays with this thread until the transaction ends.
  if (!open_) store.Mutex().unlock();
}

RegistryTransaction::~RegistryTransaction() {
  Rollback();
}

LONG RegistryTransaction::Commit() {
  if (!open_) return status_ == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : status_;
  open_ = false;
  Store& store = Store::Instance();
  LONG result = Call([](Store& store) { store.EndTransaction(true); });
  store.Mutex().unlock();
  return result;
}

void RegistryTransaction::Rollback() {
  if (!open_) return;
  open_ = false;
  Store& store = Store::Instance();
  Call([](Store& store) { store.EndTransaction(false); });
  store.Mutex().unlock();
}

RegistryReadTransaction::RegistryReadTransaction() {
  Store& store = Store::Instance();
  store.Mutex().lock();
  Call([this](Store& store) { open_ = store.BeginRead(); });
}

RegistryReadTransaction::~RegistryReadTransaction() {
  Store& store = Store::Instance();
  if (open_) Call([](Store& store) { store.EndRead(); });
  store.Mutex().unlock();
}

}  // namespace win
