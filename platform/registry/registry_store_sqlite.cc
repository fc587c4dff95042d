#include "platform/registry/registry_store_sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file/directory.h"

namespace win::registry_internal {
namespace {

constexpr int kApplicationId = 0x4C565247;  // "LVRG": this file is a registry store
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;

}  // namespace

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

namespace {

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

}  // namespace

Store& Store::Instance() {
  static Store* store = new Store();  // never destroyed: calls may come from other static dtors
  return *store;
}

void Store::Ready() {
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
  // A store that had no file may have been made since by another process.
  struct stat st;
  if (absent_ && !must_open_ && stat(path_.c_str(), &st) == 0) must_open_ = true;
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

void Store::Close() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  statements_.clear();
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
}

void Store::Make() {
  MakeDirectories(ParentDirectory(path_));
  CreateStoreFile(path_);
  must_open_ = true;
  Ready();
}

void Store::Open() {
  path_ = StorePath();
  const std::string& path = path_;
  std::string directory = ParentDirectory(path);
  struct stat st;
  absent_ = stat(path.c_str(), &st) != 0;
  if (absent_) {
    // No store yet: an empty hive, until a write makes the file (Writable). Reading alone, as
    // `lumivox-reg query` with a mistyped LUMIVOX_REGISTRY does, leaves no empty database behind.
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

bool Store::HasOurSchema() {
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

void Store::CheckOrCreateSchema() {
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

static_assert(kApplicationId == 1280725575, "the schema text repeats the application id");

Statement::Statement(Store& store, const char* sql, bool writing)
    : stmt_(store.Prepare(sql, writing)), writing_(writing) {}

}  // namespace win::registry_internal

namespace platform {

std::string RegistryFilePath() {
  return win::registry_internal::StorePath();
}

}  // namespace platform
