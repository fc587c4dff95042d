// The registry's store: one SQLite database, its connection, its prepared statements, its
// transactions and the handles of open keys. The calls of registry.h over it are in
// registry_sqlite.cc.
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
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/registry/registry_rules.h"

// Hidden, as it was private to one file before: no other module has any business with it.
#pragma GCC visibility push(hidden)

namespace win::registry_internal {

constexpr std::int64_t kRootKeyId = 1;
constexpr std::uintptr_t kFirstHandle = 0x1000;

LONG FromSqlite(int rc, bool writing);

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
  static Store& Instance();

  std::recursive_mutex& Mutex() { return mutex_; }

  // Opens the connection on the first call of the process (again in a forked child, whose inherited
  // connection must not be used), and fails every call with the error of a store that cannot be
  // used.
  void Ready();

  // Whether this process may write the store. A store that has no file yet gets it here, from the
  // first call that may write: reads of a missing store see an empty hive and leave nothing behind.
  bool Writable() {
    if (absent_) Make();
    return writable_;
  }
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
    if (!Writable()) Fail(ERROR_ACCESS_DENIED);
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
    if (!Writable() || !has_schema_) Fail(ERROR_ACCESS_DENIED);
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

  void Close();
  void Open();
  // Makes the missing file of the store (and its directories) and opens it.
  void Make();

  // Returns whether the file holds our schema; a file with other tables, or another program's
  // marks, is not ours and is refused rather than changed.
  bool HasOurSchema();
  void CheckOrCreateSchema();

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
  // No file at the store's path when it was last looked at.
  bool absent_ = false;
  std::string path_;
  std::map<const char*, sqlite3_stmt*> statements_;
  std::map<std::uintptr_t, KeyHandle> handles_;
  std::uintptr_t next_handle_ = kFirstHandle;
};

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

}  // namespace win::registry_internal

#pragma GCC visibility pop
