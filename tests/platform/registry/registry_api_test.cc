// The Win32 semantics of the registry calls: paths, names, exact values, handles, rights,
// enumeration, deletion and transactions.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"

namespace {

using namespace win;

// Some tests count on nothing being below this path when they start: one expects
// REG_CREATED_NEW_KEY, and the thread test expects exactly four subkeys. Keys left over from
// another test would break them.
constexpr const char* kBase = "SOFTWARE\\Brenmoor\\Lumivox Receiver";

// Makes or opens a key under HKEY_LOCAL_MACHINE; the caller has to close it. The check is EXPECT
// because ASSERT cannot be used in a function that returns a value, so after a failure the test
// runs on with whatever the call left in key.
HKEY Create(const std::string& path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            access, nullptr, &key, disposition),
            ERROR_SUCCESS)
      << path;
  return key;
}

// Stores exactly data.size() bytes and adds no zero, so a text that should end in one must carry
// it, as in std::string("30\0", 3). The result is returned unchecked because several tests expect
// a failure.
LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

// The stored type and bytes of a value, read the way callers do: size first, then the data.
struct Stored {
  // ERROR_SUCCESS only when both calls in Query() succeeded. If the first one fails, data stays
  // empty.
  LONG result;
  DWORD type;
  std::string data;
};

Stored Query(HKEY key, const char* name) {
  // The type starts at a number that no case here stores, so a call that does not fill it in is
  // noticed.
  Stored stored{ERROR_SUCCESS, 0xFFFF, {}};
  DWORD size = 0;
  // Without a buffer the call gives the type and the needed size, which the second call then uses.
  stored.result = RegQueryValueExA(key, name, nullptr, &stored.type, nullptr, &size);
  if (stored.result != ERROR_SUCCESS) return stored;
  stored.data.assign(size, '\0');
  stored.result = RegQueryValueExA(key, name, nullptr, &stored.type,
                                   reinterpret_cast<BYTE*>(stored.data.data()), &size);
  // The count of the second call is the one that belongs to the bytes just copied.
  stored.data.resize(size);
  return stored;
}

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    // The longest key name allowed is 255 characters, so with its zero it just fits.
    char name[256];
    // Goes in as the room including the zero and comes out as the name's length without it. It is
    // set anew on each round, or a short name would leave too little room for a longer one after
    // it.
    DWORD length = sizeof name;
    LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      // Running out of items is the one proper end of the loop. A handle without the right to
      // list, for example, fails here and does not pass for an empty key.
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

// The same walk over a key's values. The default value turns up as an empty string in the list, so
// "" is a real entry.
std::vector<std::string> ValueNames(HKEY key) {
  std::vector<std::string> names;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    LONG rc = RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, length);
  }
  return names;
}

TEST(RegistryKeys, CreateMakesTheWholePathAndOpensItCaseInsensitively) {
  DWORD disposition = 0;
  HKEY created = Create(std::string(kBase) + "\\PLRE\\DCD_0", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // The length is given because the bytes hold zeros: a plain literal would stop after \x05. As a
  // little-endian number they are 5.
  ASSERT_EQ(Set(created, "PLRcvTimeout", REG_DWORD, std::string("\x05\0\0\0", 4)), ERROR_SUCCESS);
  RegCloseKey(created);

  // Every part of the path differs in case from the one created, yet it must lead to the same key
  // and not make a second one.
  HKEY again = Create("software\\BRENMOOR\\lumivox receiver\\plre\\dcd_0", KEY_READ, &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(Query(again, "plrcvtimeout").data, std::string("\x05\0\0\0", 4));
  RegCloseKey(again);

  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\brenmoor", 0, KEY_READ, &opened),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(opened), std::vector<std::string>{"Lumivox Receiver"});  // case kept
  HKEY relative = nullptr;
  // The path is taken relative to the opened key, and one separator at its end is allowed.
  EXPECT_EQ(RegOpenKeyExA(opened, "LUMIVOX RECEIVER\\PLRE\\", 0, KEY_READ, &relative),
            ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(relative), std::vector<std::string>{"DCD_0"});
  RegCloseKey(relative);
  RegCloseKey(opened);
}

struct PathCase {
  const char* label;
  const char* path;
  // What opening the path gives. Creating is held to the same result only when the path itself is
  // malformed.
  LONG open_result;
};

class RegistryPaths : public testing::TestWithParam<PathCase> {};

TEST_P(RegistryPaths, OpenAndCreateAgreeOnBadPaths) {
  HKEY existing = Create("SOFTWARE\\Present");
  RegCloseKey(existing);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, GetParam().path, 0, KEY_READ, &key);
  EXPECT_EQ(rc, GetParam().open_result);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  // A path that is merely missing fails to open but can be created, so the two calls have to agree
  // only on errors about the path's form.
  if (GetParam().open_result == ERROR_BAD_PATHNAME ||
      GetParam().open_result == ERROR_INVALID_PARAMETER) {
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, GetParam().path, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              GetParam().open_result);
  }
}

// A separator at the front or a doubled one leaves an empty name and is refused, while a single
// one at the end is dropped. An empty or null path means the parent key itself. The label becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryPaths,
    testing::Values(PathCase{"Exact", "SOFTWARE\\Present", ERROR_SUCCESS},
                    PathCase{"OtherCaseTrailingSeparator", "software\\present\\", ERROR_SUCCESS},
                    PathCase{"Missing", "SOFTWARE\\Absent", ERROR_FILE_NOT_FOUND},
                    PathCase{"MissingBelow", "SOFTWARE\\Present\\Deeper", ERROR_FILE_NOT_FOUND},
                    PathCase{"LeadingSeparator", "\\SOFTWARE\\Present", ERROR_BAD_PATHNAME},
                    PathCase{"EmptyName", "SOFTWARE\\\\Present", ERROR_BAD_PATHNAME},
                    PathCase{"EmptyPath", "", ERROR_SUCCESS},
                    PathCase{"NullPath", nullptr, ERROR_SUCCESS}),
    [](const testing::TestParamInfo<PathCase>& info) { return info.param.label; });

TEST(RegistryKeys, KeyNamesLongerThan255CharactersAreRefused) {
  HKEY key = nullptr;
  // The limit counts one name between separators, without its zero: 255 is accepted and 256
  // refused.
  std::string longest(255, 'k');
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, longest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  std::string too_long(256, 'k');
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, too_long.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
}

struct ValueCase {
  const char* label;
  DWORD type;
  // The exact bytes to store, with a closing zero only where the row spells one out.
  std::string data;
};

class RegistryValues : public testing::TestWithParam<ValueCase> {};

TEST_P(RegistryValues, ComeBackWithTheirExactTypeAndBytes) {
  const ValueCase& value = GetParam();
  HKEY key = Create(kBase);
  ASSERT_EQ(Set(key, "Item", value.type, value.data), ERROR_SUCCESS);

  // No buffer: type and size only.
  DWORD type = 0xFFFF;
  // A starting number that no row has as its size, so the check below proves that the call wrote
  // it. With no buffer the number going in does not matter.
  DWORD size = 12345;
  ASSERT_EQ(RegQueryValueExA(key, "ITEM", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, value.type);
  EXPECT_EQ(size, value.data.size());
  type = 0xFFFF;
  // The size may be left out as well when only the type is wanted.
  EXPECT_EQ(RegQueryValueExA(key, "item", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, value.type);

  // A larger buffer: exactly the stored bytes, and their count.
  std::string buffer(value.data.size() + 8, '#');
  size = static_cast<DWORD>(buffer.size());
  ASSERT_EQ(
      RegQueryValueExA(key, "Item", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(size, value.data.size());
  EXPECT_EQ(buffer.substr(0, size), value.data);
  EXPECT_EQ(buffer.substr(size), std::string(8, '#'));  // nothing added, no zero appended

  // One byte short: ERROR_MORE_DATA with the needed size and the type.
  if (!value.data.empty()) {
    // Left out for empty data, where taking one from the size would wrap round to a huge number.
    // For the 11 bytes of "TextWithItsZero" the call is offered 10 and must answer 11.
    size = static_cast<DWORD>(value.data.size() - 1);
    type = 0xFFFF;
    EXPECT_EQ(RegQueryValueExA(key, "Item", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                               &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, value.data.size());
    EXPECT_EQ(type, value.type);
  }
  RegCloseKey(key);
}

// The type does not limit the bytes: a REG_DWORD may have two, a REG_SZ may lack its zero or hold
// bytes that are not UTF-8, and an unknown type number is kept. "%TEMP%" comes back as written,
// not expanded. Rows with zeros inside give their length, since a plain literal would be cut at
// the first one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryValues,
    testing::Values(ValueCase{"TextWithItsZero", REG_SZ, std::string("C:\\Lumivox\0", 11)},
                    ValueCase{"TextWithoutZero", REG_SZ, "TRUE"},
                    ValueCase{"EmptyText", REG_SZ, ""},
                    ValueCase{"ExpandText", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9)},
                    ValueCase{"MultiText", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
                    ValueCase{"Number", REG_DWORD, std::string("\x2C\x56\0\x60", 4)},
                    ValueCase{"ShortNumber", REG_DWORD, std::string("\x01\x02", 2)},
                    ValueCase{"Quad", REG_QWORD, std::string("\1\2\3\4\5\6\7\x80", 8)},
                    ValueCase{"BinaryWithZeros", REG_BINARY, std::string("\0\xFF\0\x80\0", 5)},
                    ValueCase{"LargeBinary", REG_BINARY, std::string(300000, '\xA5')},
                    ValueCase{"NoneEmpty", REG_NONE, ""}, ValueCase{"UnknownType", 0x12345, "odd"},
                    ValueCase{"NotUtf8", REG_SZ, std::string("\xC3\x28\xFF\0", 4)}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.label; });

TEST(RegistryValues, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
  HKEY key = Create(kBase);
  ASSERT_EQ(Set(key, "PLMinDiskSpace", REG_DWORD, std::string("\1\0\0\0", 4)), ERROR_SUCCESS);
  // The name matches the existing value whatever its case, so this replaces it. The listed name
  // keeps the spelling of the first write.
  ASSERT_EQ(Set(key, "plmindiskspace", REG_SZ, std::string("30\0", 3)), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{"PLMinDiskSpace"});
  Stored stored = Query(key, "PLMINDISKSPACE");
  EXPECT_EQ(stored.type, REG_SZ);  // the later write replaced type and data
  EXPECT_EQ(stored.data, std::string("30\0", 3));
  RegCloseKey(key);
}

TEST(RegistryValues, TheDefaultValueHasTheEmptyName) {
  HKEY key = Create(kBase);
  ASSERT_EQ(Set(key, nullptr, REG_SZ, std::string("default\0", 8)), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "").data, std::string("default\0", 8));
  // A null name and "" mean the same value: what was stored under one is read, replaced and
  // deleted under the other.
  ASSERT_EQ(Set(key, "", REG_DWORD, std::string("\7\0\0\0", 4)), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, nullptr).type, REG_DWORD);
  EXPECT_EQ(ValueNames(key), std::vector<std::string>{""});
  EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "").result, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(RegistryValues, MissingValuesAndBadArguments) {
  HKEY key = Create(kBase);
  DWORD type = 0;
  DWORD size = 4;
  BYTE buffer[4];
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Set(key, "Present", REG_SZ, "x"), ERROR_SUCCESS);
  DWORD reserved = 0;
  // The reserved argument must be null, even if it points at a zero.
  EXPECT_EQ(RegQueryValueExA(key, "Present", &reserved, &type, buffer, &size),
            ERROR_INVALID_PARAMETER);
  // A buffer without a size is refused, because nothing tells how much fits in it.
  EXPECT_EQ(RegQueryValueExA(key, "Present", nullptr, &type, buffer, nullptr),
            ERROR_INVALID_PARAMETER);
  // A null pointer is an error only when bytes are to be read from it: with a size of 3 the call
  // fails, with 0 it stores an empty value.
  EXPECT_EQ(RegSetValueExA(key, "Present", 0, REG_SZ, nullptr, 3), ERROR_NOACCESS);
  EXPECT_EQ(RegSetValueExA(key, "Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Empty").data, "");
  EXPECT_EQ(RegDeleteValueA(key, "PRESENT"), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Present").result, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(RegistryHandles, ClosedAndUnknownHandlesAreInvalid) {
  HKEY key = Create(kBase);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Closing gives the handle up at once, so a second close or any later use reports an invalid
  // handle.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Set(key, "Item", REG_SZ, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x7777))),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  // Closing a predefined root succeeds but must not disable it, as the open through it below
  // shows.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &opened), ERROR_SUCCESS);
  RegCloseKey(opened);
}

TEST(RegistryHandles, AHandleToADeletedKeyStaysDeletedEvenWhenThePathIsMadeAgain) {
  HKEY key = Create(std::string(kBase) + "\\PLM");
  // An open handle does not prevent the deletion of its key.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kBase), ERROR_SUCCESS);
  EXPECT_EQ(Set(key, "FullPath", REG_SZ, "x"), ERROR_KEY_DELETED);
  HKEY remade = Create(std::string(kBase) + "\\PLM");
  // A handle belongs to the key it was opened on, not to the path, so the key made again under the
  // same path does not bring it back to life.
  EXPECT_EQ(Query(key, "FullPath").result, ERROR_KEY_DELETED);
  EXPECT_EQ(Set(remade, "FullPath", REG_SZ, "x"), ERROR_SUCCESS);
  // A handle to a deleted key still has to be closed, and closing it is no error.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  RegCloseKey(remade);
}

struct RightsCase {
  const char* label;
  // The rights asked for when opening; the fields after it are the results expected from four
  // calls through that handle.
  REGSAM access;
  LONG query;
  LONG set;
  LONG enumerate_keys;
  LONG create_subkey;
};

class RegistryRights : public testing::TestWithParam<RightsCase> {};

TEST_P(RegistryRights, AHandleAllowsWhatItWasOpenedFor) {
  HKEY setup = Create(std::string(kBase) + "\\Sub");
  ASSERT_EQ(Set(setup, "Item", REG_SZ, "x"), ERROR_SUCCESS);
  RegCloseKey(setup);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\Sub").c_str(), 0,
                          GetParam().access, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(Query(key, "Item").result, GetParam().query);
  EXPECT_EQ(Set(key, "Item", REG_SZ, "y"), GetParam().set);
  char name[16];
  DWORD length = sizeof name;
  // Sub has no subkeys yet, so a handle that may list them gets ERROR_NO_MORE_ITEMS, not success.
  // This must come before the creation of Child, which would change the answer for a handle with
  // both rights.
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            GetParam().enumerate_keys);
  HKEY child = nullptr;
  // The right to create is checked on the parent's handle; KEY_READ is only what the new child's
  // handle is opened for.
  LONG rc = RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr);
  EXPECT_EQ(rc, GetParam().create_subkey);
  if (rc == ERROR_SUCCESS) RegCloseKey(child);
  RegCloseKey(key);
}

// KEY_SET_VALUE is a single right. KEY_WRITE adds the creation of subkeys but no reading, so a
// handle opened for writing cannot read back what it set.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryRights,
    testing::Values(RightsCase{"Read", KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED,
                               ERROR_NO_MORE_ITEMS, ERROR_ACCESS_DENIED},
                    RightsCase{"SetValue", KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
                               ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                    RightsCase{"Write", KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS,
                               ERROR_ACCESS_DENIED, ERROR_SUCCESS},
                    RightsCase{"AllAccess", KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS,
                               ERROR_NO_MORE_ITEMS, ERROR_SUCCESS}),
    [](const testing::TestParamInfo<RightsCase>& info) { return info.param.label; });

TEST(RegistryEnumeration, ListsByFoldedNameAndReportsSmallBuffers) {
  HKEY key = Create(kBase);
  // Made out of order, so that the lists below cannot come out right just by following the order
  // of creation.
  for (const char* name : {"PLSYSTRAY", "plm", "PLClient", "PLRE"}) {
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(Set(key, name, REG_SZ, name), ERROR_SUCCESS);
  }
  // Sorted as if in one case, with the spelling kept: "plm" comes between "PLClient" and "PLRE",
  // whereas by plain bytes it would come last, since "p" is greater than "P".
  std::vector<std::string> expected{"PLClient", "plm", "PLRE", "PLSYSTRAY"};
  EXPECT_EQ(SubkeyNames(key), expected);
  EXPECT_EQ(ValueNames(key), expected);

  char name[9];
  DWORD length = 9;  // "PLSYSTRAY" needs 10 with its zero
  EXPECT_EQ(RegEnumKeyExA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  // Set again because the call before may have changed it.
  length = 9;
  EXPECT_EQ(RegEnumValueA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  char data[4];
  DWORD type = 0;
  DWORD size = sizeof data;
  // "PLClient" and its zero just fill the nine bytes, so the error can only come from the data
  // buffer of four.
  length = sizeof name;
  EXPECT_EQ(
      RegEnumValueA(key, 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
      ERROR_MORE_DATA);  // "PLClient" is 8 bytes of data
  // As with a query, the size reports how much the data needs, so a caller can try again with a
  // buffer that fits.
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);
}

TEST(RegistryDeletion, DeleteKeyNeedsALeafAndDeleteTreeTakesEverything) {
  HKEY key = Create(std::string(kBase) + "\\PLRE\\DCD_0");
  ASSERT_EQ(Set(key, "PLTransportDllName", REG_SZ, "x"), ERROR_SUCCESS);
  RegCloseKey(key);
  // The key still has PLRE below it, and a plain delete takes only a key without subkeys. Values
  // are no obstacle: DCD_0 holds one and is deleted next.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBase), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\plre\\dcd_0").c_str()),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\PLRE\\DCD_0").c_str()),
            ERROR_FILE_NOT_FOUND);

  HKEY base = Create(kBase);
  ASSERT_EQ(Set(base, "Top", REG_SZ, "x"), ERROR_SUCCESS);
  // A null path empties the key behind the handle but keeps the key, so the handle goes on
  // working.
  ASSERT_EQ(RegDeleteTreeA(base, nullptr), ERROR_SUCCESS);  // contents only
  EXPECT_TRUE(SubkeyNames(base).empty());
  EXPECT_TRUE(ValueNames(base).empty());
  EXPECT_EQ(Set(base, "Top", REG_SZ, "x"), ERROR_SUCCESS);  // the key itself is still there
  RegCloseKey(base);
  // With a path the named key goes too, along with everything below it.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);  // never the root
}

TEST(RegistryTransactions, CommitAppliesEverythingAndAbandonDropsEverything) {
  {
    // Leaves its block without Commit(), which is what drops the writes made inside.
    RegistryTransaction transaction;
    ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
    HKEY key = Create(std::string(kBase) + "\\Dropped");
    ASSERT_EQ(Set(key, "A", REG_SZ, "a"), ERROR_SUCCESS);
    EXPECT_EQ(Query(key, "A").data, "a");  // the thread sees its own writes
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  // Not only Dropped is gone but also the keys above it that were made on the way.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kBase, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  RegistryTransaction transaction;
  ASSERT_EQ(transaction.Status(), ERROR_SUCCESS);
  // A second transaction on the same thread is refused and says so in Status(). The first one is
  // not disturbed, as its writes and its Commit() below still succeed.
  RegistryTransaction nested;
  EXPECT_EQ(nested.Status(), ERROR_INVALID_FUNCTION);
  key = Create(std::string(kBase) + "\\Kept");
  ASSERT_EQ(Set(key, "A", REG_SZ, "a"), ERROR_SUCCESS);
  ASSERT_EQ(Set(key, "B", REG_SZ, "b"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);  // leaves the rest standing

  // Another thread's call waits for the end of the transaction, then sees all of it.
  Stored seen{};
  // The thread may get to its call before or after the commit; either way it must find "b". The
  // handle it uses was made inside the transaction.
  std::thread reader([&] { seen = Query(key, "B"); });
  EXPECT_EQ(transaction.Commit(), ERROR_SUCCESS);
  // Joining has to come after Commit(): a reader that waits for the transaction would otherwise
  // never finish. It also makes seen ready to be read here.
  reader.join();
  EXPECT_EQ(seen.result, ERROR_SUCCESS);
  EXPECT_EQ(seen.data, "b");
  // A transaction can be committed once; a second try fails and leaves what was stored in place.
  EXPECT_EQ(transaction.Commit(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(Query(key, "A").data, "a");
  RegCloseKey(key);
}

// A read transaction serves opens and reads as usual, refuses writes until it ends, and keeps
// other threads' calls waiting until then.
TEST(RegistryTransactions, AReadTransactionReadsAndRefusesWrites) {
  HKEY key = Create(std::string(kBase) + "\\Read");
  ASSERT_EQ(Set(key, "A", REG_SZ, "a"), ERROR_SUCCESS);
  Stored seen{};
  // Declared outside the block because it can be joined only after the read transaction has ended.
  // Joining inside would wait for a thread that is itself waiting.
  std::thread writer;
  {
    RegistryReadTransaction reading;
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kBase) + "\\Read").c_str(), 0,
                            KEY_ALL_ACCESS, &again),
              ERROR_SUCCESS);
    EXPECT_EQ(Query(again, "A").data, "a");
    // The handle has all rights, so this refusal comes from the read transaction, and the code
    // differs from the ERROR_ACCESS_DENIED of a handle without the right.
    EXPECT_EQ(Set(again, "B", REG_SZ, "b"), ERROR_INVALID_FUNCTION);
    RegistryTransaction writing;
    EXPECT_EQ(writing.Status(), ERROR_INVALID_FUNCTION);
    writer = std::thread([&] {
      // This write waits for the end of the block and then takes effect. The query after it looks
      // for the value that was refused above.
      Set(key, "C", REG_SZ, "c");
      seen = Query(key, "B");
    });
    RegCloseKey(again);
  }
  writer.join();
  EXPECT_EQ(seen.result, ERROR_FILE_NOT_FOUND);  // the refused write left nothing
  EXPECT_EQ(Query(key, "C").data, "c");
  // The same write that was refused during the read transaction now succeeds, so the refusal does
  // not outlast it.
  EXPECT_EQ(Set(key, "B", REG_SZ, "b"), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(RegistryThreads, CallsFromManyThreadsAllTakeEffect) {
  constexpr int kThreads = 4;
  constexpr int kKeysPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number is captured by value, since the loop changes its own t while the threads run.
    // Each thread writes below its own key, T0 to T3, but all of them race to create the shared
    // keys above.
    threads.emplace_back([t] {
      for (int i = 0; i < kKeysPerThread; ++i) {
        std::string path =
            std::string(kBase) + "\\T" + std::to_string(t) + "\\K" + std::to_string(i);
        HKEY key = nullptr;
        // A failed ASSERT returns from the lambda only: it ends this thread's work and marks the
        // test as failed, while the others run on.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(Set(key, "V", REG_SZ, path), ERROR_SUCCESS);
        ASSERT_EQ(Query(key, "v").data, path);
        ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  HKEY base = Create(kBase);
  // Counts only the T keys, one for each thread. The 25 keys below each were checked by the thread
  // that made them.
  EXPECT_EQ(SubkeyNames(base).size(), static_cast<std::size_t>(kThreads));
  RegCloseKey(base);
}

}  // namespace
