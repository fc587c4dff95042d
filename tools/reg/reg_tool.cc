/*
 * Runs one registry command per call: the argument list is split into options and positionals, the
 * key argument becomes a path below HKEY_LOCAL_MACHINE, and the verb's function works on that path
 * through short-lived Key handles. An empty path stands for the root itself throughout. Failures
 * travel as exceptions, mostly CommandError thrown through Refuse or Check, and become text only
 * in the two entry points, RunRegTool and ImportRegText. Import and export exchange a list of key
 * entries with the .reg parser and formatter. Prompts, checks of the arguments and parsing come
 * before the registry changes they guard.
 */
#include "tools/reg/reg_tool.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/registry/registry.h"
#include "tools/reg/reg_file.h"

namespace lvreg {
namespace {

using win::DWORD;
using win::LONG;

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kDone = "The operation completed successfully.";

// Ends a command with "ERROR: <message>" and exit code 1.
struct CommandError {
  // Kept without the "ERROR: " prefix: RunRegTool adds it when printing, while ImportRegText hands
  // the message to its caller bare.
  std::string message;
};

// Being noreturn, it lets callers use an optional right after the check that refuses an empty one,
// and lets RunRegTool end its chain of verbs without a return.
[[noreturn]] void Refuse(std::string message) {
  throw CommandError{std::move(message)};
}

// Turns a registry status into the text the user sees. Two codes share "Invalid key name.", and a
// code without a case keeps its number in the message so that it can still be looked up.
std::string Describe(LONG code) {
  switch (code) {
    case win::ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case win::ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case win::ERROR_BADDB:
      return "The configuration registry database is corrupt.";
    case win::ERROR_REGISTRY_CORRUPT:
      return "The registry is corrupted.";
    case win::ERROR_BAD_PATHNAME:
    case win::ERROR_INVALID_PARAMETER:
      return "Invalid key name.";
    case win::ERROR_LOCK_VIOLATION:
      return "The registry is busy; try again.";
    case win::ERROR_DISK_FULL:
      return "There is not enough space on the disk.";
    default:
      return "Error accessing the registry (error " + std::to_string(code) + ").";
  }
}

// Throws on any status but ERROR_SUCCESS. A caller for which another code is a normal outcome,
// such as ERROR_NO_MORE_ITEMS at the end of an enumeration, has to test for it before calling
// this.
void Check(LONG code) {
  if (code != win::ERROR_SUCCESS) Refuse(Describe(code));
}

// Folds ASCII letters only and ignores the locale, so bytes above 127 compare exactly.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The empty parent is the root, and the result must not begin with a backslash: "" and "Software"
// give "Software", "Software" and "Foo" give "Software\Foo".
std::string Join(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  return std::string(parent) + "\\" + std::string(name);
}

// For display only. The registry calls take the path without the root name, because they pass
// HKEY_LOCAL_MACHINE as a separate handle.
std::string FullName(std::string_view path) {
  return path.empty() ? std::string(kRootName) : std::string(kRootName) + "\\" + std::string(path);
}

// An open key that closes itself.
class Key {
 public:
  Key() = default;
  ~Key() {
    // The handle stays null when Open or Create was not called, so there may be nothing to close.
    if (key_ != nullptr) win::RegCloseKey(key_);
  }
  // A copy would hold the same handle and close it a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Call Open or Create once per object: a second call would overwrite key_ without closing the
  // first handle. An empty path opens the root.
  LONG Open(const std::string& path, win::REGSAM access) {
    return win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key_);
  }
  // Opens the key if it exists and creates it otherwise, so callers need not test first. The key
  // is non-volatile, so it outlasts the session.
  LONG Create(const std::string& path) {
    return win::RegCreateKeyExA(win::HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key_,
                                nullptr);
  }
  // The handle is still owned by this object; callers must not close it or keep it longer than the
  // Key lives.
  win::HKEY get() const { return key_; }

  // Enumerates by index until the registry reports no more items. The full list is returned, so
  // callers can recurse without an enumeration still in progress.
  std::vector<std::string> SubkeyNames() const {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      char name[win::REG_MAX_KEY_NAME + 1];
      // The length goes in as the buffer size including the terminator and comes back as the
      // name's length without it, so it has to be reset for each key.
      DWORD length = sizeof name;
      LONG rc = win::RegEnumKeyExA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == win::ERROR_NO_MORE_ITEMS) break;
      Check(rc);
      names.emplace_back(name, length);
    }
    return names;
  }

  // Fetches the names by index and then each value's type and data by name through Read. The
  // result is a copy, so the caller may delete values while walking it.
  std::vector<RegFileValue> Values() const {
    std::vector<RegFileValue> values;
    for (DWORD index = 0;; ++index) {
      std::string name(win::REG_MAX_VALUE_NAME + 1, '\0');
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD size = 0;
      LONG rc = win::RegEnumValueA(key_, index, name.data(), &name_length, nullptr, nullptr,
                                   nullptr, &size);
      if (rc == win::ERROR_NO_MORE_ITEMS) break;
      Check(rc);
      // Cuts the buffer down to the length reported, or the name would carry trailing NUL
      // characters and no longer compare equal to what the user typed.
      name.resize(name_length);
      values.push_back(Read(name));
    }
    return values;
  }

  // The value of that name (in any case), with its name as stored.
  std::optional<RegFileValue> Find(const std::string& name) const {
    DWORD type = 0;
    // Asks for the type alone, which settles whether the value exists before all values are read.
    // The loop below is needed to learn how the stored name is spelled, which this call does not
    // report.
    LONG rc = win::RegQueryValueExA(key_, name.c_str(), nullptr, &type, nullptr, nullptr);
    if (rc == win::ERROR_FILE_NOT_FOUND) return std::nullopt;
    Check(rc);
    for (RegFileValue& value : Values()) {
      // The loop variable is a reference, so without the move the value and its data would be
      // copied. The list itself is a temporary that lives until the loop ends.
      if (SameNoCase(value.name, name)) return std::move(value);
    }
    // Reached when the value disappeared between the query and the enumeration; it then counts as
    // absent.
    return std::nullopt;
  }

 private:
  // Reads a value; a writer of another process may grow it between the two calls.
  RegFileValue Read(const std::string& name) const {
    RegFileValue value;
    value.name = name;
    DWORD size = 0;
    Check(win::RegQueryValueExA(key_, name.c_str(), nullptr, &value.type, nullptr, &size));
    while (true) {
      value.data.resize(size);
      LONG rc = win::RegQueryValueExA(key_, name.c_str(), nullptr, &value.type,
                                      reinterpret_cast<win::BYTE*>(value.data.data()), &size);
      // The failed call has left the size now needed in `size`, so the next pass enlarges the
      // buffer and tries again.
      if (rc == win::ERROR_MORE_DATA) continue;
      Check(rc);
      // The value may also have shrunk since its size was asked, so the buffer is cut to what was
      // actually read.
      value.data.resize(size);
      return value;
    }
  }

  win::HKEY key_ = nullptr;
};

// The key path as the registry spells it (the case of each name as stored), or nullopt when the
// key does not exist.
std::optional<std::string> StoredPath(const std::string& path) {
  std::string stored;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string_view wanted(path.data() + start, end - start);
    Key parent;
    LONG rc = parent.Open(stored, win::KEY_READ);
    if (rc == win::ERROR_FILE_NOT_FOUND) return std::nullopt;
    Check(rc);
    std::optional<std::string> match;
    for (const std::string& name : parent.SubkeyNames()) {
      if (SameNoCase(name, wanted)) match = name;
    }
    if (!match) return std::nullopt;
    stored = Join(stored, *match);
    // Steps over the backslash. After the last name `end` is the path's size, so `start` passes it
    // and the loop ends.
    start = end + 1;
  }
  return stored;
}

// Checks only the form of the key argument and strips the root. The key need not exist, which is
// why Add uses this one and not ExistingKeyPath.
std::string KeyPath(const std::string& key) {
  std::optional<std::string> path = PathBelowRoot(key);
  if (!path) Refuse("Invalid key name.");
  return *path;
}

// For verbs that need the key to be there. The result has the stored spelling, so output and
// exported files show the registry's own case and not the user's.
std::string ExistingKeyPath(const std::string& key) {
  std::optional<std::string> stored = StoredPath(KeyPath(key));
  if (!stored) Refuse(Describe(win::ERROR_FILE_NOT_FOUND));
  return *stored;
}

bool Confirm(std::istream& in, std::ostream& out, const std::string& question) {
  // The prompt has no newline, so it must be flushed to be visible before the read blocks.
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  // End of input counts as "no", so a script without /f and without an answer changes nothing.
  if (!std::getline(in, answer)) return false;
  return SameNoCase(answer, "y") || SameNoCase(answer, "yes");
}

// Also names types that `add` does not accept, since a query has to print whatever is stored. A
// type without a case shows its number, as in REG_UNKNOWN(42).
std::string TypeName(DWORD type) {
  switch (type) {
    case win::REG_NONE:
      return "REG_NONE";
    case win::REG_SZ:
      return "REG_SZ";
    case win::REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case win::REG_BINARY:
      return "REG_BINARY";
    case win::REG_DWORD:
      return "REG_DWORD";
    case win::REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case win::REG_LINK:
      return "REG_LINK";
    case win::REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case win::REG_QWORD:
      return "REG_QWORD";
    default:
      return "REG_UNKNOWN(" + std::to_string(type) + ")";
  }
}

// Tries TypeName on the types that DataFor can build from text, so the spelling lives in one
// place. Types left out of this list, such as REG_LINK, are refused by `add` although a query can
// show them.
std::optional<DWORD> TypeFromName(const std::string& name) {
  for (DWORD type : {win::REG_NONE, win::REG_SZ, win::REG_EXPAND_SZ, win::REG_BINARY,
                     win::REG_DWORD, win::REG_MULTI_SZ, win::REG_QWORD}) {
    if (SameNoCase(name, TypeName(type))) return type;
  }
  return std::nullopt;
}

// Goes from the last byte to the first, so the first byte ends up lowest: bytes 01 02 give 0x0201,
// or 513. The input must not exceed eight bytes, as higher ones would be shifted out.
std::uint64_t LittleEndian(std::string_view data) {
  std::uint64_t number = 0;
  for (std::size_t i = data.size(); i-- > 0;) {
    number = (number << 8) | static_cast<unsigned char>(data[i]);
  }
  return number;
}

std::string HexUpper(std::string_view data) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : data) {
    // The cast matters where char is signed: byte AF would otherwise be negative and index outside
    // the table. As unsigned it gives 10 and 15, printed "AF".
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

// The data column of reg.exe's query output.
std::string DisplayData(const RegFileValue& value) {
  std::string_view data = value.data;
  switch (value.type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ:
      // Stops at the first NUL. Data stored without a terminator is shown whole, because find then
      // returns npos and substr takes the rest.
      return std::string(data.substr(0, data.find('\0')));
    case win::REG_MULTI_SZ: {
      std::string out;
      // An empty string ends the list. "a", "b" and the closing NUL print as a\0b, with a literal
      // backslash and zero between the strings.
      while (!data.empty() && data.front() != '\0') {
        std::size_t end = data.find('\0');
        if (!out.empty()) out += "\\0";
        out += data.substr(0, end);
        // The last string has no terminator. Going on would wrap npos + 1 to 0, remove nothing and
        // loop forever.
        if (end == std::string_view::npos) break;
        data.remove_prefix(end + 1);
      }
      return out;
    }
    case win::REG_DWORD:
    case win::REG_QWORD:
      // The registry does not force a number's data to have the right length, so any other size
      // falls through to the hex dump. Four bytes 0A 00 00 00 print as 0xa.
      if (data.size() == (value.type == win::REG_DWORD ? 4u : 8u)) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx",
                      static_cast<unsigned long long>(LittleEndian(data)));
        return text;
      }
      return HexUpper(data);
    default:
      return HexUpper(data);
  }
}

void PrintValue(std::ostream& out, const RegFileValue& value) {
  out << "    " << (value.name.empty() ? "(Default)" : value.name) << "    " << TypeName(value.type)
      << "    " << DisplayData(value) << "\n";
}

// The options of one verb: /x flags and /x ARG pairs.
class Options {
 public:
  Options(const std::vector<std::string>& args, std::size_t first,
          std::initializer_list<std::string_view> flags,
          std::initializer_list<std::string_view> with_argument) {
    // Starts at `first` to skip the verb. Each argument becomes a flag, an option that swallows
    // the next argument, or a positional. Names are matched in any case, and '-' works like '/'.
    for (std::size_t i = first; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
        positional_.push_back(arg);
        continue;
      }
      std::string name = arg.substr(1);
      for (char& c : name) c = Lower(c);
      // Only the verb's own options count as options: "/tmp/x.reg" is a file.
      bool known = false;
      for (std::string_view flag : flags) {
        if (name == flag) {
          if (values_.count(name) != 0) Refuse("Invalid syntax: /" + name + " given twice.");
          values_[name] = "";
          known = true;
        }
      }
      for (std::string_view option : with_argument) {
        if (name == option) {
          if (i + 1 >= args.size()) Refuse("Invalid syntax: /" + name + " needs a value.");
          if (values_.count(name) != 0) Refuse("Invalid syntax: /" + name + " given twice.");
          // Takes the next argument as it stands, even if it looks like an option: in "/d /f" the
          // data is "/f" and no flag is set.
          values_[name] = args[++i];
          known = true;
        }
      }
      // A mistyped option is not reported here. It raises the number of positionals, and the
      // verb's own count check then refuses the command.
      if (!known) positional_.push_back(arg);
    }
  }

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  // Throws std::out_of_range if the option was not given, so test with Has first.
  const std::string& Get(const std::string& name) const { return values_.at(name); }
  const std::vector<std::string>& Positional() const { return positional_; }

  // The value /v NAME or /ve names, if either is given (not both).
  std::optional<std::string> ValueName() const {
    if (Has("v") && Has("ve")) Refuse("Invalid syntax: /v and /ve exclude each other.");
    if (Has("v")) return Get("v");
    if (Has("ve")) return std::string();
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Returns a reference into `options`, which must outlive its use. `what` only completes the
// message, as in "expected a key."
const std::string& SinglePositional(const Options& options, const char* what) {
  if (options.Positional().size() != 1)
    Refuse(std::string("Invalid syntax: expected ") + what + ".");
  return options.Positional()[0];
}

// Reads decimal, or hex after 0x, and refuses signs, blanks and other characters. The limit of 20
// digits fits the longest decimal 64-bit number and counts leading zeros too.
std::uint64_t ParseNumber(const std::string& text, std::uint64_t max, const char* type) {
  std::string digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  if (digits.empty() || digits.size() > 20) Refuse(std::string("Invalid value for ") + type + ".");
  std::uint64_t number = 0;
  for (char c : digits) {
    int digit = (c >= '0' && c <= '9')                               ? c - '0'
                : (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') ? Lower(c) - 'a' + 10
                                                                     : -1;
    // Tests before multiplying, so nothing can wrap. For a maximum of 4294967295 and the text
    // 4294967296, number is 429496729 at the last digit 6, and (max - 6) / 10 is 429496728, so it
    // is refused; a last digit of 5 passes.
    if (digit < 0 || number > (max - static_cast<std::uint64_t>(digit)) / base) {
      Refuse(std::string("Invalid value for ") + type + ".");
    }
    number = number * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return number;
}

// The bytes that `add` stores for /d DATA of a type, in reg.exe's conventions.
std::string DataFor(DWORD type, const std::string& data, const std::string& separator) {
  switch (type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ:
      // The terminator is part of the stored data, so even empty text stores one byte.
      return data + '\0';
    case win::REG_MULTI_SZ: {
      std::string out;
      std::size_t start = 0;
      while (!data.empty()) {
        // With the default separator, the two characters backslash and zero, a\0b is cut at 1 and
        // the search resumes at 3. The separator must not be empty, or `start` would never
        // advance; Add checks this.
        std::size_t end = data.find(separator, start);
        // When no separator is left, end - start is a huge count, which substr clamps to the rest
        // of the text.
        out += data.substr(start, end - start);
        out.push_back('\0');
        if (end == std::string::npos) break;
        start = end + separator.size();
      }
      out.push_back('\0');
      // An empty list has no string to supply the first NUL, so a second one is added and the data
      // still ends in two.
      if (out.size() == 1) out.push_back('\0');
      return out;
    }
    case win::REG_DWORD:
    case win::REG_QWORD: {
      bool dword = type == win::REG_DWORD;
      std::uint64_t number = data.empty() ? 0
                                          : ParseNumber(data, dword ? 0xFFFFFFFFull : ~0ull,
                                                        dword ? "REG_DWORD" : "REG_QWORD");
      std::string out;
      // Lowest byte first, the reverse of LittleEndian: 258 as a REG_DWORD becomes 02 01 00 00.
      for (int i = 0; i < (dword ? 4 : 8); ++i) out.push_back(static_cast<char>(number >> (8 * i)));
      return out;
    }
    // Handles REG_BINARY and REG_NONE, the remaining types TypeFromName can return. The text is
    // read as pairs of hex digits, so "0aFF" gives bytes 0A and FF, and empty text gives no bytes.
    default: {
      if (data.size() % 2 != 0) Refuse("Invalid value: hex data needs an even number of digits.");
      std::string out;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        int value = 0;
        for (char c : data.substr(i, 2)) {
          c = Lower(c);
          int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
          if (digit < 0) Refuse("Invalid value: hex data holds a character that is not a digit.");
          value = value * 16 + digit;
        }
        out.push_back(static_cast<char>(value));
      }
      return out;
    }
  }
}

// Prints one key and, if recursive, its subtree, parents before children. `only` limits the output
// to one value name, and `matches` adds up the printed values over the whole recursion, so the
// caller must set it to zero first.
void QueryKey(std::ostream& out, const std::string& path, const std::optional<std::string>& only,
              bool recursive, int& matches) {
  Key key;
  Check(key.Open(path, win::KEY_READ));
  std::vector<RegFileValue> values;
  if (only) {
    if (std::optional<RegFileValue> value = key.Find(*only)) values.push_back(*value);
  } else {
    values = key.Values();
  }
  // While searching for one name, keys that lack it print no heading. Without a name the heading
  // appears even for a key with no values.
  if (!only || !values.empty()) {
    out << "\n" << FullName(path) << "\n";
    for (const RegFileValue& value : values) PrintValue(out, value);
    matches += static_cast<int>(values.size());
  }
  std::vector<std::string> subkeys = key.SubkeyNames();
  if (!recursive) {
    // A lookup of one value does not list subkeys.
    if (only) return;
    if (!subkeys.empty()) out << "\n";
    for (const std::string& name : subkeys) out << FullName(Join(path, name)) << "\n";
    return;
  }
  for (const std::string& name : subkeys) QueryKey(out, Join(path, name), only, true, matches);
}

int Query(const std::vector<std::string>& args, std::ostream& out) {
  Options options(args, 1, {"ve", "s"}, {"v"});
  std::string path = ExistingKeyPath(SinglePositional(options, "a key"));
  std::optional<std::string> only = options.ValueName();
  bool recursive = options.Has("s");
  int matches = 0;
  QueryKey(out, path, only, recursive, matches);
  if (recursive) {
    out << "\nEnd of search: " << matches << " match(es) found.\n";
  } else if (only && matches == 0) {
    // Nothing has been printed at this point, since QueryKey stays silent without a match. A
    // recursive search instead reports a count of 0 and succeeds.
    Refuse(Describe(win::ERROR_FILE_NOT_FOUND));
  }
  if (!recursive) out << "\n";
  return 0;
}

// Without /v or /ve only the key is created and the data is not stored, though /t and /d are still
// checked.
int Add(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Options options(args, 1, {"ve", "f"}, {"v", "t", "s", "d"});
  std::string path = KeyPath(SinglePositional(options, "a key"));
  std::optional<std::string> name = options.ValueName();
  DWORD type = win::REG_SZ;
  if (options.Has("t")) {
    std::optional<DWORD> named = TypeFromName(options.Get("t"));
    if (!named) Refuse("Invalid syntax: unknown type " + options.Get("t") + ".");
    type = *named;
  }
  std::string separator = options.Has("s") ? options.Get("s") : "\\0";
  if (separator.empty()) Refuse("Invalid syntax: the separator cannot be empty.");
  // Built before the key is created, so malformed data is refused while the registry is still
  // untouched.
  std::string data = DataFor(type, options.Has("d") ? options.Get("d") : "", separator);
  Key key;
  // Comes before the overwrite prompt, yet a "no" leaves no new key behind: the prompt appears
  // only if the value exists, and then the key did too.
  Check(key.Create(path));
  if (name) {
    if (key.Find(*name) && !options.Has("f") &&
        !Confirm(
            in, out,
            "Value " + (name->empty() ? std::string("(Default)") : *name) + " exists, overwrite")) {
      Refuse("The operation was cancelled by the user.");
    }
    Check(win::RegSetValueExA(key.get(), name->c_str(), 0, type,
                              reinterpret_cast<const win::BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())));
  }
  out << kDone << "\n";
  return 0;
}

int Delete(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Options options(args, 1, {"ve", "va", "f"}, {"v"});
  std::string path = ExistingKeyPath(SinglePositional(options, "a key"));
  std::optional<std::string> name = options.ValueName();
  bool all_values = options.Has("va");
  if (all_values && name) Refuse("Invalid syntax: /va excludes /v and /ve.");
  bool ask = !options.Has("f");
  // With no value option the target is the key itself with everything below it.
  if (!name && !all_values) {
    // An empty path means the root here, and this stops it from reaching RegDeleteTreeA.
    if (path.empty()) Refuse("HKEY_LOCAL_MACHINE itself cannot be deleted.");
    if (ask && !Confirm(in, out, "Permanently delete the registry key " + FullName(path))) {
      Refuse("The operation was cancelled by the user.");
    }
    Check(win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, path.c_str()));
  } else {
    Key key;
    Check(key.Open(path, win::KEY_READ | win::KEY_SET_VALUE));
    if (name) {
      // Tested before asking, so the user is not asked to confirm the deletion of a value that is
      // not there.
      if (!key.Find(*name)) Refuse(Describe(win::ERROR_FILE_NOT_FOUND));
      if (ask && !Confirm(in, out,
                          "Delete the registry value " +
                              (name->empty() ? std::string("(Default)") : *name))) {
        Refuse("The operation was cancelled by the user.");
      }
      Check(win::RegDeleteValueA(key.get(), name->c_str()));
    } else {
      if (ask && !Confirm(in, out, "Delete all values under the registry key " + FullName(path))) {
        Refuse("The operation was cancelled by the user.");
      }
      win::RegistryTransaction transaction;
      Check(transaction.Status());
      // Values() has gathered the full list before the first deletion. Deleting during an
      // enumeration by index would shift the remaining values and skip some.
      for (const RegFileValue& value : key.Values()) {
        Check(win::RegDeleteValueA(key.get(), value.name.c_str()));
      }
      // Reached only if each deletion succeeded, because Check throws on the first that fails.
      Check(transaction.Commit());
    }
  }
  out << kDone << "\n";
  return 0;
}

// Appends the key before its subkeys, so the list runs A, A\B, A\B\C, A\D. The caller holds a read
// transaction around the whole walk, so names listed here can still be opened a level deeper.
void CollectKeys(const std::string& path, std::vector<RegFileKey>& keys) {
  Key key;
  Check(key.Open(path, win::KEY_READ));
  RegFileKey entry;
  entry.path = path;
  entry.values = key.Values();
  keys.push_back(std::move(entry));
  for (const std::string& name : key.SubkeyNames()) CollectKeys(Join(path, name), keys);
}

int Export(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
  Options options(args, 1, {"y"}, {});
  if (options.Positional().size() != 2) Refuse("Invalid syntax: expected a key and a file.");
  std::string path = ExistingKeyPath(options.Positional()[0]);
  std::filesystem::path file = options.Positional()[1];
  std::vector<RegFileKey> keys;
  {
    // One read transaction gives one consistent picture of the subtree (and, being a read, makes
    // no store where there is none).
    win::RegistryReadTransaction snapshot;
    // The inner block ends the transaction here, before the prompt and the file writing, so it is
    // not held open while the user thinks.
    CollectKeys(path, keys);
  }
  std::error_code error;
  // The form with an error code does not throw. If the check itself fails it returns false, no
  // question is asked, and a real problem with the path shows up when writing.
  if (std::filesystem::exists(file, error) && !options.Has("y") &&
      !Confirm(in, out, "File " + file.string() + " already exists. Overwrite")) {
    Refuse("The operation was cancelled by the user.");
  }
  // Written beside the target and renamed over it, so a failure never leaves half a file.
  std::filesystem::path partial = file;
  // Appended to the full name, so the file lies in the target's directory and the rename need not
  // cross file systems.
  partial += ".partial";
  {
    std::ofstream stream(partial, std::ios::binary | std::ios::trunc);
    stream << FormatRegFile(keys);
    // Closed before the test, because buffered data may fail to be written only now. A stream that
    // could not be opened also fails the test below.
    stream.close();
    if (!stream) {
      std::filesystem::remove(partial, error);
      Refuse("Unable to write the file " + file.string() + ".");
    }
  }
  std::filesystem::rename(partial, file, error);
  if (error) {
    std::filesystem::remove(partial, error);
    Refuse("Unable to write the file " + file.string() + ".");
  }
  out << kDone << "\n";
  return 0;
}

// Carries out the entries in file order inside one transaction, so an entry that removes a key
// followed by one that sets it replaces the key. A failing call throws before Commit.
void Apply(const RegFile& file) {
  win::RegistryTransaction transaction;
  Check(transaction.Status());
  for (const RegFileKey& entry : file.keys) {
    if (entry.remove) {
      LONG rc = win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, entry.path.c_str());
      // Removing something that is already absent counts as done, here and for values below, so
      // the same file can be imported twice.
      if (rc != win::ERROR_FILE_NOT_FOUND) Check(rc);
      continue;
    }
    Key key;
    // A key entry without values still creates its key.
    Check(key.Create(entry.path));
    for (const RegFileValue& value : entry.values) {
      if (value.remove) {
        LONG rc = win::RegDeleteValueA(key.get(), value.name.c_str());
        if (rc != win::ERROR_FILE_NOT_FOUND) Check(rc);
        continue;
      }
      Check(win::RegSetValueExA(key.get(), value.name.c_str(), 0, value.type,
                                reinterpret_cast<const win::BYTE*>(value.data.data()),
                                static_cast<DWORD>(value.data.size())));
    }
  }
  Check(transaction.Commit());
}

// A fault names `source` and the line.
void ParseAndApply(std::string_view text, const std::string& source) {
  RegFile file;
  // The whole text is parsed before Apply starts, so a syntax fault on the last line is found
  // before the first change. The message takes the form setup.reg:12: followed by the parser's
  // text.
  if (std::optional<RegFileError> fault = ParseRegFile(text, file)) {
    Refuse(source + ":" + std::to_string(fault->line) + ": " + fault->message);
  }
  Apply(file);
}

int Import(const std::vector<std::string>& args, std::ostream& out) {
  // Import has no options, so an argument such as /tmp/x.reg, or even /f, is taken as the file
  // name.
  Options options(args, 1, {}, {});
  const std::string& name = SinglePositional(options, "a file");
  // Binary mode hands the parser the exact bytes, with no newline translation.
  std::ifstream stream(name, std::ios::binary);
  if (!stream) Refuse("Unable to open the file " + name + ".");
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) Refuse("Unable to read the file " + name + ".");
  ParseAndApply(text.str(), name);
  out << kDone << "\n";
  return 0;
}

}  // namespace

// Lets other code import text without handling exceptions of this tool. `error` must point to a
// string; it is written only on failure.
bool ImportRegText(std::string_view text, std::string* error) {
  try {
    ParseAndApply(text, "the registry file");
    return true;
  } catch (const CommandError& failure) {
    *error = failure.message;
  } catch (const std::exception& failure) {
    *error = failure.what();
  }
  return false;
}

std::string Usage() {
  return "Usage: lumivox-reg query  KEY [/v NAME | /ve] [/s]\n"
         "       lumivox-reg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
         "       lumivox-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
         "       lumivox-reg import FILE\n"
         "       lumivox-reg export KEY FILE [/y]\n"
         "Reads and changes the Lumivox registry in reg.exe's manner. KEY begins with HKLM or\n"
         "HKEY_LOCAL_MACHINE; TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, "
         "REG_DWORD,\n"
         "REG_QWORD, REG_BINARY or REG_NONE. Without /f (or /y) a verb that would overwrite or\n"
         "delete asks on standard input first. Import checks the whole file before it changes\n"
         "anything.\n"
         "\n"
         "  /?, --help  show this text\n"
         "  --version   show the version\n"
         "\n"
         "The registry is LUMIVOX_REGISTRY, else $XDG_CONFIG_HOME/lumivox/registry.sqlite.\n"
         "Exit status: 0 on success, 1 on failure.\n";
}

int RunRegTool(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
               std::ostream& err) {
  // Handled before the verb is looked at, so "/?" works after an unknown verb too. Further along
  // it is an ordinary argument, as in "query KEY /?".
  if ((!args.empty() && args[0] == "/?") || (args.size() > 1 && args[1] == "/?")) {
    out << Usage();
    return 0;
  }
  try {
    if (args.empty()) Refuse("Invalid syntax: expected QUERY, ADD, DELETE, IMPORT or EXPORT.");
    // Verbs are matched in any case, as the options are.
    const std::string& verb = args[0];
    if (SameNoCase(verb, "query")) return Query(args, out);
    if (SameNoCase(verb, "add")) return Add(args, in, out);
    if (SameNoCase(verb, "delete")) return Delete(args, in, out);
    if (SameNoCase(verb, "import")) return Import(args, out);
    if (SameNoCase(verb, "export")) return Export(args, in, out);
    Refuse("Invalid syntax: unknown operation " + verb + ".");
  } catch (const CommandError& error) {
    err << "ERROR: " << error.message << "\n";
  } catch (const std::exception& error) {
    err << "ERROR: " << error.what() << "\n";
  }
  // Both handlers end here, so a failure gives exit code 1 whatever its cause.
  return 1;
}

}  // namespace lvreg
