// The registry over advapi32 (see registry.h for the contract): HKEY_LOCAL_MACHINE is Windows' own.
//
// Names and data cross to the wide calls one byte to one UTF-16 unit (Latin-1), so that every byte
// a caller writes comes back as it was and sizes are what the caller wrote, whatever the ANSI code
// page; a unit beyond Latin-1 written by another program reads as '?'.
//
// LUMIVOX_REGISTRY names a stand-in hive: our HKEY_LOCAL_MACHINE in this process (and in the
// processes it starts, which inherit the variable) is a volatile key of its own below
// HKEY_CURRENT_USER\Software\Lumivox\Stand-in hives, which lives as long as the session. Tests
// give each case one. The calls map our root onto that key themselves rather than through
// RegOverridePredefKey, which would redirect the process's other readers of HKEY_LOCAL_MACHINE as
// well: Windows' own libraries read their settings there.
//
// All-or-nothing without a registry transaction (RegCreateKeyTransacted is not everywhere): every
// call and every RegistryTransaction runs under one named mutex per hive, which all readers take as
// well, so no other process sees a write before its end. Before each change, what it changes is
// recorded in an undo journal (a key beside the hive, one binary value per record): the old value,
// a key that did not exist, a key with its values before it was deleted. A unit that ends well
// writes a "committed" mark, then clears the journal. A unit that fails, a rolled-back transaction,
// and a holder that died (the next taker of the mutex finds the journal not empty) are undone by
// replaying the journal backwards; with the mark present the journal is only cleared.
#include "platform/registry/registry.h"

namespace {
// Our root, taken before <windows.h>, whose macro of the same name would stand in its place (and
// sign-extends the number, where ours does not).
const win::HKEY kOurMachine = win::HKEY_LOCAL_MACHINE;
}  // namespace

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry_rules.h"

static_assert(sizeof(::DWORD) == sizeof(win::DWORD), "win::DWORD is Windows' DWORD");
static_assert(sizeof(::LONG) == sizeof(win::LONG), "win::LONG is Windows' LONG");
static_assert(sizeof(::HKEY) == sizeof(win::HKEY), "a key handle is a pointer");

namespace {

using win::registry_internal::Fail;
using win::registry_internal::Fold;
using win::registry_internal::RegistryError;

const ::HKEY kMachine = HKEY_LOCAL_MACHINE;
const ::HKEY kUser = HKEY_CURRENT_USER;
constexpr wchar_t kStandInHives[] = L"Software\\Lumivox\\Stand-in hives";
constexpr wchar_t kJournals[] = L"Software\\Lumivox\\Registry journals";
constexpr wchar_t kCommittedMark[] = L"committed";

void Check(::LONG rc) {
  if (rc != ERROR_SUCCESS) Fail(static_cast<win::LONG>(rc));
}

std::wstring Widen(std::string_view bytes) {
  std::wstring units;
  units.reserve(bytes.size());
  for (unsigned char c : bytes) units += static_cast<wchar_t>(c);
  return units;
}

std::string Narrow(std::wstring_view units) {
  std::string bytes;
  bytes.reserve(units.size());
  for (wchar_t unit : units) bytes += unit < 0x100 ? static_cast<char>(unit) : '?';
  return bytes;
}

bool IsText(::DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A caller's data as the wide call stores it, and back.
std::string StoredBytes(::DWORD type, std::string_view data) {
  if (!IsText(type)) return std::string(data);
  std::string stored;
  stored.reserve(2 * data.size());
  for (char c : data) {
    stored += c;
    stored += '\0';
  }
  return stored;
}

std::string CallerBytes(::DWORD type, std::string_view stored) {
  if (!IsText(type)) return std::string(stored);
  std::wstring units(stored.size() / 2, L'\0');
  std::memcpy(units.data(), stored.data(), 2 * units.size());
  return Narrow(units);
}

struct NativeValue {
  bool exists = false;
  ::DWORD type = REG_NONE;
  std::string stored;  // the bytes the wide call holds
};

NativeValue ReadValue(::HKEY key, const std::wstring& name) {
  NativeValue value;
  ::DWORD size = 0;
  ::LONG rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return NativeValue{};
  Check(rc);
  // The value may grow between the two looks: another writer does not wait for our lock.
  while (size > 0) {
    value.stored.resize(size);
    rc = ::RegQueryValueExW(key, name.c_str(), nullptr, &value.type,
                            reinterpret_cast<::BYTE*>(value.stored.data()), &size);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc == ERROR_FILE_NOT_FOUND) return NativeValue{};
    Check(rc);
    break;
  }
  value.stored.resize(size);
  value.exists = true;
  return value;
}

void WriteValue(::HKEY key, const std::wstring& name, ::DWORD type, const std::string& stored) {
  // The wide call counts one more character in a string whose last one is not NUL when a NUL
  // follows it in memory, as Windows does; a non-NUL unit behind the data keeps the size exact.
  std::string data = stored;
  data.append("\xff\xff", 2);
  Check(::RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const ::BYTE*>(data.data()),
                         static_cast<::DWORD>(stored.size())));
}

std::vector<std::wstring> SubkeyNames(::HKEY key) {
  std::vector<std::wstring> names;
  for (::DWORD index = 0;; ++index) {
    wchar_t name[256];
    ::DWORD length = 256;
    ::LONG rc = ::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    Check(rc);
    names.emplace_back(name, length);
  }
}

std::vector<std::wstring> ValueNames(::HKEY key) {
  std::vector<std::wstring> names;
  std::wstring name(win::REG_MAX_VALUE_NAME + 1, L'\0');
  for (::DWORD index = 0;; ++index) {
    ::DWORD length = static_cast<::DWORD>(name.size());
    ::LONG rc =
        ::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return names;
    Check(rc);
    names.emplace_back(name.data(), length);
  }
}

// Names in the order of their case-folded bytes, as every backend lists them.
std::vector<std::string> InFoldedOrder(const std::vector<std::wstring>& names) {
  std::vector<std::pair<std::string, std::string>> folded;
  for (const std::wstring& name : names) {
    std::string bytes = Narrow(name);
    folded.emplace_back(Fold(bytes), bytes);
  }
  std::sort(folded.begin(), folded.end());
  std::vector<std::string> ordered;
  for (auto& entry : folded) ordered.push_back(std::move(entry.second));
  return ordered;
}

// An open key that closes itself.
class NativeKey {
 public:
  NativeKey() = default;
  explicit NativeKey(::HKEY key) : key_(key) {}
  ~NativeKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  NativeKey(NativeKey&& other) noexcept : key_(other.release()) {}
  NativeKey& operator=(NativeKey&& other) noexcept {
    if (this != &other) {
      if (key_ != nullptr) ::RegCloseKey(key_);
      key_ = other.release();
    }
    return *this;
  }
  NativeKey(const NativeKey&) = delete;
  NativeKey& operator=(const NativeKey&) = delete;
  ::HKEY get() const { return key_; }
  ::HKEY* out() { return &key_; }
  ::HKEY release() { return std::exchange(key_, nullptr); }

 private:
  ::HKEY key_ = nullptr;
};

std::wstring JoinPath(const std::wstring& base, const std::wstring& below) {
  if (base.empty()) return below;
  if (below.empty()) return base;
  return base + L"\\" + below;
}

std::wstring JoinNames(const std::vector<std::string>& names, std::size_t count) {
  std::wstring path;
  for (std::size_t i = 0; i < count; ++i) path = JoinPath(path, Widen(names[i]));
  return path;
}

// What a recorded change undoes.
enum class RecordKind : char { kValue = 'V', kMadeKey = 'M', kRemovedKey = 'R' };

struct Record {
  RecordKind kind = RecordKind::kValue;
  std::wstring path;  // of the key, below the hive's root
  std::wstring name;  // of the value
  NativeValue old;    // the value before the change
};

void PutField(std::string& out, std::string_view bytes) {
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out.append(bytes);
}

std::string_view TakeField(std::string_view& in) {
  std::uint32_t size = 0;
  if (in.size() < sizeof size) Fail(ERROR_REGISTRY_CORRUPT);
  std::memcpy(&size, in.data(), sizeof size);
  in.remove_prefix(sizeof size);
  if (in.size() < size) Fail(ERROR_REGISTRY_CORRUPT);
  std::string_view field = in.substr(0, size);
  in.remove_prefix(size);
  return field;
}

std::string_view UnitBytes(const std::wstring& units) {
  return std::string_view(reinterpret_cast<const char*>(units.data()), 2 * units.size());
}

std::wstring UnitsOf(std::string_view bytes) {
  std::wstring units(bytes.size() / 2, L'\0');
  std::memcpy(units.data(), bytes.data(), 2 * units.size());
  return units;
}

std::string Encode(const Record& record) {
  std::string out(1, static_cast<char>(record.kind));
  out += record.old.exists ? '1' : '0';
  PutField(out, UnitBytes(record.path));
  PutField(out, UnitBytes(record.name));
  PutField(out, std::string_view(reinterpret_cast<const char*>(&record.old.type),
                                 sizeof record.old.type));
  PutField(out, record.old.stored);
  return out;
}

Record Decode(std::string_view in) {
  if (in.size() < 2) Fail(ERROR_REGISTRY_CORRUPT);
  Record record;
  record.kind = static_cast<RecordKind>(in[0]);
  record.old.exists = in[1] == '1';
  in.remove_prefix(2);
  record.path = UnitsOf(TakeField(in));
  record.name = UnitsOf(TakeField(in));
  std::string_view type = TakeField(in);
  if (type.size() != sizeof record.old.type) Fail(ERROR_REGISTRY_CORRUPT);
  std::memcpy(&record.old.type, type.data(), sizeof record.old.type);
  record.old.stored = std::string(TakeField(in));
  return record;
}

// A key handle of ours: the Windows key, the rights it was opened with, and its path below the
// hive's root (for the journal).
struct OpenKey {
  ::HKEY native = nullptr;
  win::REGSAM access = 0;
  std::wstring path;
};

// The calling thread's place in the hive's lock.
thread_local int t_lock_depth = 0;
thread_local bool t_in_transaction = false;
thread_local bool t_reading = false;

std::wstring EnvironmentValue(const wchar_t* name) {
  ::DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  size = ::GetEnvironmentVariableW(name, value.data(), size);
  value.resize(size);
  return value;
}

class Hive {
 public:
  static Hive& Instance() {
    static Hive hive;
    return hive;
  }

  ::LONG SetupError() const { return setup_error_; }
  const std::string& Location() const { return location_; }

  // Takes the hive's lock for the calling thread (again, when it holds it). The outermost taking
  // undoes what a holder that died left in the journal; a failure to do so is returned with the
  // lock held, so that the caller's release stays balanced.
  ::LONG Acquire() {
    if (lock_ == nullptr) return setup_error_;
    if (t_lock_depth > 0) {
      ++t_lock_depth;
      return ERROR_SUCCESS;
    }
    ::DWORD waited = ::WaitForSingleObject(lock_, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return ::GetLastError();
    t_lock_depth = 1;
    try {
      Recover();
    } catch (const RegistryError& error) {
      return error.code;
    }
    return ERROR_SUCCESS;
  }

  void Release() {
    if (lock_ == nullptr || t_lock_depth == 0) return;
    if (--t_lock_depth == 0) ::ReleaseMutex(lock_);
  }

  // Whether this process may write the hive.
  bool Writable() {
    NativeKey probe;
    return ::RegOpenKeyExW(root_, nullptr, 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, probe.out()) ==
           ERROR_SUCCESS;
  }
  ::DWORD KeyOptions() const { return key_options_; }
  // The hive's root key: Windows' own, or the stand-in key.
  ::HKEY Root() const { return root_; }

  win::HKEY AddHandle(OpenKey key) {
    std::lock_guard<std::mutex> guard(handles_mutex_);
    std::uintptr_t value = next_handle_;
    next_handle_ += 4;
    handles_[value] = std::move(key);
    return reinterpret_cast<win::HKEY>(value);
  }

  OpenKey Lookup(win::HKEY key) {
    if (key == kOurMachine) return OpenKey{root_, KEY_ALL_ACCESS, L""};
    std::lock_guard<std::mutex> guard(handles_mutex_);
    auto found = handles_.find(reinterpret_cast<std::uintptr_t>(key));
    if (found == handles_.end()) Fail(ERROR_INVALID_HANDLE);
    return found->second;
  }

  bool RemoveHandle(win::HKEY key) {
    ::HKEY native = nullptr;
    {
      std::lock_guard<std::mutex> guard(handles_mutex_);
      auto found = handles_.find(reinterpret_cast<std::uintptr_t>(key));
      if (found == handles_.end()) return false;
      native = found->second.native;
      handles_.erase(found);
    }
    ::RegCloseKey(native);
    return true;
  }

  std::size_t JournalLength() const { return journal_length_; }

  // Records a change before it is made (the lock is held).
  void Append(const Record& record) {
    std::string bytes = Encode(record);
    WriteValue(journal_.get(), RecordName(journal_length_), REG_BINARY, bytes);
    ++journal_length_;
  }

  // Undoes the records from `mark` on, newest first, and drops them.
  void UndoFrom(std::size_t mark) {
    while (journal_length_ > mark) {
      const std::wstring name = RecordName(journal_length_ - 1);
      NativeValue stored = ReadValue(journal_.get(), name);
      if (stored.exists) Undo(Decode(stored.stored));
      ::LONG rc = ::RegDeleteValueW(journal_.get(), name.c_str());
      if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
      --journal_length_;
    }
  }

  // Makes what the journal records permanent: flushed, marked committed, then the journal cleared.
  // Once the mark is written the writes stand, so a failure to clear is left to the next taker.
  void Settle() {
    if (journal_length_ == 0) return;
    Check(::RegFlushKey(root_));
    WriteValue(journal_.get(), kCommittedMark, REG_BINARY, std::string());
    journal_length_ = 0;
    ::RegDeleteTreeW(journal_.get(), nullptr);
  }

 private:
  Hive() {
    std::wstring stand_in = EnvironmentValue(L"LUMIVOX_REGISTRY");
    std::wstring id = L"HKEY_LOCAL_MACHINE";
    location_ = Narrow(id);
    if (!stand_in.empty()) {
      // One key name: a backslash would part it, and a name holds at most 255 characters.
      std::replace(stand_in.begin(), stand_in.end(), L'\\', L'/');
      if (stand_in.size() > 255) stand_in.erase(0, stand_in.size() - 255);
      id = stand_in;
      key_options_ = REG_OPTION_VOLATILE;
      NativeKey parent;
      setup_error_ = ::RegCreateKeyExW(kUser, kStandInHives, 0, nullptr, REG_OPTION_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, parent.out(), nullptr);
      if (setup_error_ == ERROR_SUCCESS) {
        setup_error_ = ::RegCreateKeyExW(parent.get(), id.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, stand_in_root_.out(), nullptr);
      }
      if (setup_error_ != ERROR_SUCCESS) return;
      root_ = stand_in_root_.get();
      location_ = Narrow(std::wstring(L"HKEY_CURRENT_USER\\") + kStandInHives + L"\\" + id);
    }
    NativeKey journals;
    setup_error_ = ::RegCreateKeyExW(kUser, kJournals, 0, nullptr, key_options_, KEY_ALL_ACCESS,
                                     nullptr, journals.out(), nullptr);
    if (setup_error_ == ERROR_SUCCESS) {
      setup_error_ = ::RegCreateKeyExW(journals.get(), id.c_str(), 0, nullptr, key_options_,
                                       KEY_ALL_ACCESS, nullptr, journal_.out(), nullptr);
    }
    if (setup_error_ != ERROR_SUCCESS) return;
    // Kernel object names part their namespace at '\', which the id no longer holds.
    std::wstring lock_name = L"Lumivox registry " + id;
    lock_ = ::CreateMutexW(nullptr, FALSE, lock_name.c_str());
    if (lock_ == nullptr) setup_error_ = static_cast<::LONG>(::GetLastError());
  }

  static std::wstring RecordName(std::size_t index) {
    std::wstring digits = std::to_wstring(index);
    return std::wstring(digits.size() < 8 ? 8 - digits.size() : 0, L'0') + digits;
  }

  // Whatever the journal holds when the lock is taken was left by a holder that died: undone, or,
  // when it got as far as its mark, kept.
  void Recover() {
    ::DWORD values = 0;
    Check(::RegQueryInfoKeyW(journal_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr));
    journal_length_ = 0;
    if (values == 0) return;
    if (!ReadValue(journal_.get(), kCommittedMark).exists) {
      std::vector<std::wstring> names = ValueNames(journal_.get());
      std::sort(names.begin(), names.end());
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        NativeValue stored = ReadValue(journal_.get(), *name);
        if (stored.exists) Undo(Decode(stored.stored));
      }
    }
    Check(::RegDeleteTreeW(journal_.get(), nullptr));
  }

  void Undo(const Record& record) {
    auto ignore_missing = [](::LONG rc) {
      if (rc != ERROR_FILE_NOT_FOUND) Check(rc);
    };
    switch (record.kind) {
      case RecordKind::kMadeKey:
        ignore_missing(::RegDeleteTreeW(root_, record.path.c_str()));
        return;
      case RecordKind::kRemovedKey:
      case RecordKind::kValue: {
        NativeKey key;
        Check(::RegCreateKeyExW(root_, record.path.c_str(), 0, nullptr, key_options_,
                                KEY_ALL_ACCESS, nullptr, key.out(), nullptr));
        if (record.kind == RecordKind::kRemovedKey) return;
        if (record.old.exists) {
          WriteValue(key.get(), record.name, record.old.type, record.old.stored);
        } else {
          ignore_missing(::RegDeleteValueW(key.get(), record.name.c_str()));
        }
        return;
      }
    }
    Fail(ERROR_REGISTRY_CORRUPT);
  }

  ::LONG setup_error_ = ERROR_SUCCESS;
  std::string location_;
  ::DWORD key_options_ = REG_OPTION_NON_VOLATILE;
  NativeKey stand_in_root_;
  ::HKEY root_ = kMachine;
  NativeKey journal_;
  HANDLE lock_ = nullptr;
  std::size_t journal_length_ = 0;
  std::mutex handles_mutex_;
  std::map<std::uintptr_t, OpenKey> handles_;
  std::uintptr_t next_handle_ = 0x1000;
};

class HiveLock {
 public:
  explicit HiveLock(Hive& hive) : hive_(hive) {
    ::LONG rc = hive_.Acquire();
    if (rc != ERROR_SUCCESS) {
      hive_.Release();
      Fail(static_cast<win::LONG>(rc));
    }
  }
  ~HiveLock() { hive_.Release(); }
  HiveLock(const HiveLock&) = delete;
  HiveLock& operator=(const HiveLock&) = delete;

 private:
  Hive& hive_;
};

// Runs one API call, turning failures into error numbers.
template <typename Body>
win::LONG Call(Body body) {
  try {
    Hive& hive = Hive::Instance();
    if (hive.SetupError() != ERROR_SUCCESS) Fail(static_cast<win::LONG>(hive.SetupError()));
    body(hive);
    return static_cast<win::LONG>(ERROR_SUCCESS);
  } catch (const RegistryError& error) {
    return error.code;
  } catch (const std::bad_alloc&) {
    return static_cast<win::LONG>(ERROR_OUTOFMEMORY);
  }
}

template <typename Body>
void Read(Hive& hive, Body body) {
  HiveLock lock(hive);
  body();
}

// One write as an atomic unit: undone when it fails; outside a transaction made permanent at once.
template <typename Body>
void Write(Hive& hive, Body body) {
  HiveLock lock(hive);
  if (t_reading) Fail(ERROR_INVALID_FUNCTION);
  const std::size_t mark = hive.JournalLength();
  try {
    body();
    if (!t_in_transaction) hive.Settle();
  } catch (const RegistryError&) {
    // An undo that fails stays in the journal, and the next taker of the lock undoes it.
    try {
      hive.UndoFrom(mark);
    } catch (const RegistryError&) {
    }
    throw;
  }
}

void RequireRights(const OpenKey& key, win::REGSAM rights) {
  if ((key.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

// Opens `path` below `base` with every right, or with read rights alone where the hive may not be
// written and the caller asked for no more.
NativeKey OpenNative(::HKEY base, const std::wstring& path, win::REGSAM wanted) {
  NativeKey key;
  ::LONG rc = ::RegOpenKeyExW(base, path.c_str(), 0, KEY_ALL_ACCESS, key.out());
  if (rc == ERROR_ACCESS_DENIED && (wanted & win::KEY_WRITE_RIGHTS) == 0) {
    rc = ::RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.out());
  }
  Check(rc);
  return key;
}

bool KeyExists(::HKEY base, const std::wstring& path) {
  NativeKey key;
  ::LONG rc = ::RegOpenKeyExW(base, path.c_str(), 0, KEY_READ, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  Check(rc);
  return true;
}

// Records the key at `path` (below the root) with its values and subkeys, so that undoing brings
// it back; `with_key` false records only what is inside it.
void RecordSubtree(Hive& hive, const std::wstring& path, bool with_key) {
  // Undone newest first: gathered key before its values before its subkeys, appended backwards.
  std::vector<Record> records;
  auto gather = [&](auto& self, const std::wstring& at, bool key_too) -> void {
    NativeKey key;
    Check(::RegOpenKeyExW(hive.Root(), at.c_str(), 0, KEY_READ, key.out()));
    if (key_too) records.push_back(Record{RecordKind::kRemovedKey, at, L"", NativeValue{}});
    for (const std::wstring& name : ValueNames(key.get())) {
      records.push_back(Record{RecordKind::kValue, at, name, ReadValue(key.get(), name)});
    }
    for (const std::wstring& name : SubkeyNames(key.get())) self(self, JoinPath(at, name), true);
  };
  gather(gather, path, with_key);
  for (auto record = records.rbegin(); record != records.rend(); ++record) hive.Append(*record);
}

}  // namespace

namespace win {

using registry_internal::CopyName;
using registry_internal::CopyValue;
using registry_internal::ReportNoClassNorTime;
using registry_internal::SplitPath;
using registry_internal::ValueName;
using registry_internal::ValueReadArgumentsInvalid;

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Hive& hive) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    if (!hive.Writable()) Fail(ERROR_ACCESS_DENIED);
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    NativeKey made;
    OpenKey base;
    Write(hive, [&] {
      base = hive.Lookup(hKey);
      std::size_t existing = 0;
      while (existing < names.size() && KeyExists(base.native, JoinNames(names, existing + 1))) {
        ++existing;
      }
      if (existing < names.size()) {
        RequireRights(base, KEY_CREATE_SUB_KEY);
        hive.Append(Record{RecordKind::kMadeKey,
                           JoinPath(base.path, JoinNames(names, existing + 1)), L"",
                           NativeValue{}});
        disposition = REG_CREATED_NEW_KEY;
      }
      Check(::RegCreateKeyExW(base.native, JoinNames(names, names.size()).c_str(), 0, nullptr,
                              hive.KeyOptions(), KEY_ALL_ACCESS, nullptr, made.out(), nullptr));
    });
    *phkResult = hive.AddHandle(
        OpenKey{made.release(), samDesired, JoinPath(base.path, JoinNames(names, names.size()))});
    if (lpdwDisposition != nullptr) *lpdwDisposition = disposition;
  });
}

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Hive& hive) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    const std::wstring below = JoinNames(names, names.size());
    NativeKey opened;
    OpenKey base;
    Read(hive, [&] {
      base = hive.Lookup(hKey);
      opened = OpenNative(base.native, below, samDesired);
    });
    if ((samDesired & KEY_WRITE_RIGHTS) != 0 && !hive.Writable()) Fail(ERROR_ACCESS_DENIED);
    *phkResult = hive.AddHandle(OpenKey{opened.release(), samDesired, JoinPath(base.path, below)});
  });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
  if (ValueReadArgumentsInvalid(lpReserved, lpData, lpcbData)) return ERROR_INVALID_PARAMETER;
  return Call([&](Hive& hive) {
    std::wstring name = Widen(ValueName(lpValueName));
    Read(hive, [&] {
      OpenKey key = hive.Lookup(hKey);
      RequireRights(key, KEY_QUERY_VALUE);
      NativeValue value = ReadValue(key.native, name);
      if (!value.exists) Fail(ERROR_FILE_NOT_FOUND);
      CopyValue(value.type, CallerBytes(value.type, value.stored), lpType, lpData, lpcbData);
    });
  });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                    DWORD cbData) {
  if (lpData == nullptr && cbData != 0) return ERROR_NOACCESS;
  return Call([&](Hive& hive) {
    std::wstring name = Widen(ValueName(lpValueName));
    std::string_view data(reinterpret_cast<const char*>(lpData), lpData == nullptr ? 0 : cbData);
    Write(hive, [&] {
      OpenKey key = hive.Lookup(hKey);
      RequireRights(key, KEY_SET_VALUE);
      hive.Append(Record{RecordKind::kValue, key.path, name, ReadValue(key.native, name)});
      WriteValue(key.native, name, dwType, StoredBytes(dwType, data));
    });
  });
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  return Call([&](Hive& hive) {
    std::wstring name = Widen(ValueName(lpValueName));
    Write(hive, [&] {
      OpenKey key = hive.Lookup(hKey);
      RequireRights(key, KEY_SET_VALUE);
      NativeValue old = ReadValue(key.native, name);
      if (!old.exists) Fail(ERROR_FILE_NOT_FOUND);
      hive.Append(Record{RecordKind::kValue, key.path, name, old});
      Check(::RegDeleteValueW(key.native, name.c_str()));
    });
  });
}

namespace {

// Deletes below `hKey` what `delete_at` removes, given the handle's key, the subkey's path below it
// and its path below the root; what is removed is recorded first.
template <typename DeleteAt>
LONG DeleteBelow(HKEY hKey, LPCSTR lpSubKey, DeleteAt delete_at) {
  return Call([&](Hive& hive) {
    std::vector<std::string> names = SplitPath(lpSubKey);
    const std::wstring below = JoinNames(names, names.size());
    Write(hive, [&] {
      OpenKey base = hive.Lookup(hKey);
      delete_at(hive, base, below, JoinPath(base.path, below));
    });
  });
}

}  // namespace

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  return DeleteBelow(
      hKey, lpSubKey,
      [](Hive& hive, const OpenKey& base, const std::wstring& below, const std::wstring& path) {
        if (path.empty()) Fail(ERROR_ACCESS_DENIED);
        {
          NativeKey target;
          Check(::RegOpenKeyExW(base.native, below.c_str(), 0, KEY_READ, target.out()));
          if (!SubkeyNames(target.get()).empty()) Fail(ERROR_ACCESS_DENIED);
        }
        RecordSubtree(hive, path, true);
        Check(::RegDeleteKeyW(base.native, below.c_str()));
      });
}

LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
  return DeleteBelow(
      hKey, lpSubKey,
      [](Hive& hive, const OpenKey& base, const std::wstring& below, const std::wstring& path) {
        // A null subkey, or the root itself, keeps the key and deletes what is in it.
        const bool keep_key = below.empty() || path.empty();
        RecordSubtree(hive, path, !keep_key);
        Check(::RegDeleteTreeW(base.native, keep_key ? nullptr : below.c_str()));
      });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  return Call([&](Hive& hive) {
    Read(hive, [&] {
      OpenKey key = hive.Lookup(hKey);
      RequireRights(key, KEY_ENUMERATE_SUB_KEYS);
      std::vector<std::string> names = InFoldedOrder(SubkeyNames(key.native));
      if (dwIndex >= names.size()) Fail(ERROR_NO_MORE_ITEMS);
      CopyName(names[dwIndex], lpName, lpcchName);
    });
    ReportNoClassNorTime(lpClass, lpcchClass, lpftLastWriteTime);
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (ValueReadArgumentsInvalid(lpReserved, lpData, lpcbData)) return ERROR_INVALID_PARAMETER;
  return Call([&](Hive& hive) {
    Read(hive, [&] {
      OpenKey key = hive.Lookup(hKey);
      RequireRights(key, KEY_QUERY_VALUE);
      std::vector<std::string> names = InFoldedOrder(ValueNames(key.native));
      if (dwIndex >= names.size()) Fail(ERROR_NO_MORE_ITEMS);
      NativeValue value = ReadValue(key.native, Widen(names[dwIndex]));
      if (!value.exists) Fail(ERROR_NO_MORE_ITEMS);
      CopyName(names[dwIndex], lpValueName, lpcchValueName);
      CopyValue(value.type, CallerBytes(value.type, value.stored), lpType, lpData, lpcbData);
    });
  });
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == kOurMachine) return ERROR_SUCCESS;
  return Hive::Instance().RemoveHandle(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegCheckStore() {
  // Taking the lock is what checks: it finds and undoes what a writer that died left behind.
  return Call([](Hive& hive) { Read(hive, [] {}); });
}

RegistryTransaction::RegistryTransaction() : status_(ERROR_SUCCESS), open_(false) {
  status_ = Call([](Hive& hive) {
    ::LONG rc = hive.Acquire();
    if (rc == ERROR_SUCCESS && (t_in_transaction || t_reading)) rc = ERROR_INVALID_FUNCTION;
    if (rc == ERROR_SUCCESS && !hive.Writable()) rc = ERROR_ACCESS_DENIED;
    if (rc != ERROR_SUCCESS) {
      hive.Release();
      Fail(static_cast<LONG>(rc));
    }
    // The lock stays with this thread until the transaction ends.
    t_in_transaction = true;
  });
  open_ = status_ == ERROR_SUCCESS;
}

RegistryTransaction::~RegistryTransaction() {
  Rollback();
}

LONG RegistryTransaction::Commit() {
  if (!open_) return status_ == ERROR_SUCCESS ? ERROR_INVALID_FUNCTION : status_;
  open_ = false;
  return Call([](Hive& hive) {
    t_in_transaction = false;
    try {
      hive.Settle();
    } catch (const RegistryError&) {
      try {
        hive.UndoFrom(0);
      } catch (const RegistryError&) {
        // Left in the journal: the next taker of the lock undoes it.
      }
      hive.Release();
      throw;
    }
    hive.Release();
  });
}

void RegistryTransaction::Rollback() {
  if (!open_) return;
  open_ = false;
  Call([](Hive& hive) {
    t_in_transaction = false;
    try {
      hive.UndoFrom(0);
    } catch (const RegistryError&) {
      // Left in the journal: the next taker of the lock undoes it.
    }
    hive.Release();
  });
}

RegistryReadTransaction::RegistryReadTransaction() {
  Call([this](Hive& hive) {
    // A failed recovery still holds the lock; the reads inside report what they meet.
    hive.Acquire();
    open_ = !t_in_transaction && !t_reading;
    if (open_) t_reading = true;
  });
}

RegistryReadTransaction::~RegistryReadTransaction() {
  Call([this](Hive& hive) {
    if (open_) t_reading = false;
    hive.Release();
  });
}

}  // namespace win

namespace platform {

std::string RegistryFilePath() {
  return Hive::Instance().Location();
}

}  // namespace platform
