// The registry over one SQLite database (see registry.h for the contract): its calls, over the
// store of registry_store_sqlite.h.
#include "platform/registry/registry.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store_sqlite.h"

namespace win {
namespace {

using registry_internal::Call;
using registry_internal::CopyName;
using registry_internal::CopyValue;
using registry_internal::Fail;
using registry_internal::Fold;
using registry_internal::KeyHandle;
using registry_internal::kRootKeyId;
using registry_internal::ReportNoClassNorTime;
using registry_internal::SplitPath;
using registry_internal::Statement;
using registry_internal::Store;
using registry_internal::ValueName;
using registry_internal::ValueReadArgumentsInvalid;

// Every bit of `rights` must be in the handle's access. A KEY_READ handle (0x20019) passes for
// KEY_QUERY_VALUE (0x1) but fails for KEY_SET_VALUE (0x2).
void RequireRights(const KeyHandle& key, REGSAM rights) {
  if ((key.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

// Walks down one name at a time, each found child becoming the parent for the next lookup. An
// empty list returns `base` itself, which is how a null or empty subkey path comes to mean the
// handle's own key.
std::int64_t ResolvePath(Store& store, std::int64_t base, const std::vector<std::string>& names) {
  std::int64_t id = base;
  for (const std::string& name : names) {
    std::optional<std::int64_t> child = store.FindChild(id, name);
    if (!child) Fail(ERROR_FILE_NOT_FOUND);
    id = *child;
  }
  return id;
}

// Deletes a key's descendants and all their values, and the key itself unless keep_root is set.
// Both statements collect the ids by following parent links down from `id`. The values must go
// first: once the key rows are deleted, the walk could no longer find the descendants whose values
// are to be removed.
void DeleteSubtree(Store& store, std::int64_t id, bool keep_root) {
  const char* delete_values =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub"
      " ON k.parent = sub.id) DELETE FROM vals WHERE key IN sub";
  const char* delete_keys =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub"
      " ON k.parent = sub.id) DELETE FROM keys WHERE id IN sub AND id <> ?2";
  Statement(store, delete_values, true).Bind(1, id).Run();
  // The second parameter names the key row to spare. For id 12 with keep_root it is 12, so row 12
  // stays and its descendants go; without keep_root it is 0 and row 12 goes too.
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
    // Lookup, search and inserts share one Write, so a path that fails halfway leaves none of its
    // new keys behind. With "A\B\C" and only A present, the loop steps into A, inserts B below it,
    // then C below B.
    store.Write([&] {
      KeyHandle base = store.Lookup(hKey);
      id = base.id;
      for (const std::string& name : names) {
        if (std::optional<std::int64_t> child = store.FindChild(id, name)) {
          id = *child;
          continue;
        }
        // Checked only when a key is really missing, so opening an existing path through this call
        // does not need KEY_CREATE_SUB_KEY. The right is that of the caller's handle, even for
        // keys created several levels down.
        RequireRights(base, KEY_CREATE_SUB_KEY);
        Statement insert(store, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)", true);
        insert.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Run();
        // The new row becomes the parent of the next name in the path.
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
    // Tested after the path is resolved, so a missing key is reported as such even on a read-only
    // store. KEY_READ shares no bit with KEY_WRITE_RIGHTS and passes; KEY_WRITE shares 0x6 and
    // needs a writable store.
    if ((samDesired & KEY_WRITE_RIGHTS) != 0 && !store.Writable()) Fail(ERROR_ACCESS_DENIED);
    *phkResult = store.AddHandle(id, samDesired);
  });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (ValueReadArgumentsInvalid(lpReserved, lpData, lpcbData)) return ERROR_INVALID_PARAMETER;
  return Call([&](Store& store) {
    std::string_view name = ValueName(lpValueName);
    store.Read([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_QUERY_VALUE);
      // A store without its tables cannot be queried, so the value counts as missing. The handle
      // and its rights are checked before this, so those errors come first.
      if (!store.HasSchema()) Fail(ERROR_FILE_NOT_FOUND);
      Statement query(store, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", false);
      if (!query.Bind(1, key.id).Bind(2, Fold(name)).Step()) Fail(ERROR_FILE_NOT_FOUND);
      CopyValue(static_cast<DWORD>(query.Int(0)), query.Bytes(1), lpType, lpData, lpcbData);
    });
  });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  // A null pointer with size 0 is allowed and stores an empty value; only a null pointer that
  // claims to have bytes is refused.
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
    // Without tables there is nothing to delete, so the call answers without entering Write. The
    // result of Lookup is not used; it is called so that a failure over the handle comes before
    // the answer about the value.
    if (!store.HasSchema()) {
      store.Lookup(hKey);
      Fail(store.Writable() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    }
    store.Write([&] {
      KeyHandle key = store.Lookup(hKey);
      RequireRights(key, KEY_SET_VALUE);
      Statement remove(store, "DELETE FROM vals WHERE key = ?1 AND folded = ?2", true);
      remove.Bind(1, key.id).Bind(2, Fold(name)).Run();
      // A DELETE that matches no row is not an error in SQL, so the count of changed rows is what
      // reveals a missing value.
      if (store.Changes() == 0) Fail(ERROR_FILE_NOT_FOUND);
    });
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return Call([&](Store& store) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    store.Write([&] {
      std::int64_t id = ResolvePath(store, store.Lookup(hKey).id, names);
      // An empty path resolves to the handle's own key, so this also stops a call through the root
      // handle from deleting the root.
      if (id == kRootKeyId) Fail(ERROR_ACCESS_DENIED);
      Statement children(store, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1", true);
      // One row is enough to refuse. The test and the deletion run in the same Write, so no other
      // writer can add a subkey between them.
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
      // A named key goes with its contents. With an empty path, the key behind the handle is
      // emptied but kept, and the root is kept in every case.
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
      // The index is a position in the present order, not a fixed number for a key. Once subkey 0
      // is deleted, the former subkey 1 answers to index 0, so a caller that deletes while
      // enumerating must not advance its index.
      if (!query.Bind(1, key.id).Bind(2, dwIndex).Step()) Fail(ERROR_NO_MORE_ITEMS);
      CopyName(query.Bytes(0), lpName, lpcchName);
    });
    // Reached only on success, since Fail unwinds past it; a failed call leaves the class and time
    // outputs untouched.
    ReportNoClassNorTime(lpClass, lpcchClass, lpftLastWriteTime);
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (ValueReadArgumentsInvalid(lpReserved, lpData, lpcbData)) return ERROR_INVALID_PARAMETER;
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
      // The name is copied first. If its buffer is too small, the type, data and data size are
      // left as they were; if only the data does not fit, the name has already been delivered.
      CopyName(query.Bytes(0), lpValueName, lpcchValueName);
      CopyValue(static_cast<DWORD>(query.Int(1)), query.Bytes(2), lpType, lpData, lpcbData);
    });
  });
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  Store& store = Store::Instance();
  // This call does not run through Call, so it takes the store's mutex itself. The mutex is
  // recursive, so a thread may close handles inside its own transaction.
  std::lock_guard<std::recursive_mutex> lock(store.Mutex());
  return store.RemoveHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegCheckStore() {
  return Call([](Store& store) {
    // A store without tables has nothing to check and passes as ERROR_SUCCESS.
    if (!store.HasSchema()) return;
    Statement check(store, "PRAGMA integrity_check", false);
    // SQLite answers with the single row "ok" for a sound database and with rows describing the
    // problems otherwise, so any other text means damage.
    while (check.Step()) {
      if (check.Bytes(0) != "ok") Fail(ERROR_REGISTRY_CORRUPT);
    }
  });
}

RegistryTransaction::RegistryTransaction() : status_(ERROR_SUCCESS), open_(false) {
  Store& store = Store::Instance();
  // The mutex is taken before looking for an open transaction, so another thread's transaction is
  // waited for and only one of this thread's own counts as nesting. In that case the recursive
  // lock is gained once more, and a failed start gives back just that one level.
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
  // Does nothing after a Commit or a failed start, because open_ is then false.
  Rollback();
}

LONG RegistryTransaction::Commit() {
  // A transaction that never began returns the error it failed with; one already committed or
  // rolled back returns ERROR_INVALID_FUNCTION.
  if (!open_) return status_ == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : status_;
  // Cleared before the work, so that even when the commit fails the destructor neither ends the
  // transaction nor releases the mutex a second time.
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
  // The result is dropped, as the caller gets no status from a rollback; the mutex is released
  // whatever it was.
  Call([](Store& store) { store.EndTransaction(false); });
  store.Mutex().unlock();
}

RegistryReadTransaction::RegistryReadTransaction() {
  Store& store = Store::Instance();
  // Unlike in RegistryTransaction, the lock is kept even when no read transaction begins, and the
  // destructor releases it without a condition. open_ records only whether there is a read to end.
  store.Mutex().lock();
  Call([this](Store& store) { open_ = store.BeginRead(); });
}

RegistryReadTransaction::~RegistryReadTransaction() {
  Store& store = Store::Instance();
  // The read ends while the mutex is still held, so no other thread can use the shared connection
  // in the middle of it.
  if (open_) Call([](Store& store) { store.EndRead(); });
  store.Mutex().unlock();
}

}  // namespace win
