// lumivox-reg's verbs against the test process's own registry.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "tests/support/test_support.h"
#include "tools/reg/reg_tool.h"

namespace {

using namespace win;

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

// Runs the tool inside the test process, so what a command changes can be read back at once with
// the registry calls. With the default empty input, a question from the tool meets end of input,
// which the tests use as the case of no answer.
ToolRun Tool(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  int code = lvreg::RunRegTool(args, in, out, err);
  return ToolRun{code, out.str(), err.str()};
}

std::string ScratchFile(const std::string& name) {
  return lvtest::ScratchDir() + "/" + name;
}

using lvtest::WriteFile;

// Stores the bytes exactly as given and adds no closing zero, so a caller that wants one puts it
// in the data. A null name sets the key's default value. A failed assertion leaves only this
// helper, not the calling test.
void SetValue(const std::string& path, const char* name, DWORD type, const std::string& data) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Everything below a key: "path|name" to "type:bytes", and "path" for each key.
using Dump = std::map<std::string, std::string>;

// Walks depth first and adds to the same map. A key that cannot be opened adds nothing, so its
// absence shows as a missing entry rather than as an error.
void DumpKey(const std::string& path, Dump& dump) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // The key gets an entry of its own so that a key without values still counts when two dumps are
  // compared.
  dump[path] = "";
  for (DWORD index = 0;; ++index) {
    char name[16384];
    // Set again on each turn, because the call replaces the buffer's size with the length of the
    // name it found.
    DWORD length = sizeof name;
    DWORD type = 0;
    DWORD size = 0;
    // Asks for the name, type and size only; the data is fetched below, once a buffer of the right
    // size exists. Any result but success ends the loop, the normal end of the list included.
    if (RegEnumValueA(key, index, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      break;
    }
    std::string data(size, '\0');
    RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // The type is written in decimal and the bytes stay raw: REG_SZ "old" without a zero becomes
    // "1:old". A default value has an empty name, so its entry ends in "|".
    dump[path + "|" + std::string(name, length)] = std::to_string(type) + ":" + data;
  }
  // Names are gathered first and the key is closed before the descent, so the recursion holds no
  // chain of open handles.
  std::vector<std::string> children;
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const std::string& child : children) {
    // Directly below the root there is no parent path to join, and a leading backslash would make
    // a different path.
    DumpKey(path.empty() ? child : path + "\\" + child, dump);
  }
}

// The empty path opens HKEY_LOCAL_MACHINE itself, so the map covers the whole hive and also shows
// changes outside the keys a test works on.
Dump DumpAll() {
  Dump dump;
  DumpKey("", dump);
  return dump;
}

// Has no root in front, because SetValue and the dump work below HKEY_LOCAL_MACHINE; tool
// arguments put "HKLM\\" before it.
constexpr const char* kProduct = "SOFTWARE\\Brenmoor\\Lumivox Receiver";

TEST(RegTool, ExportThenImportRestoresEveryValue) {
  std::string product = kProduct;
  SetValue(product + "\\PLM", "FullPath", REG_SZ, std::string("C:\\Program Files\\Lumivox\0", 26));
  // The length is given because a string built from a plain literal would stop at the first zero
  // byte. The four bytes are little-endian: DC 05 00 00 is 0x5DC, or 1500.
  SetValue(product + "\\PLM", "StopTimeOut", REG_DWORD, std::string("\xDC\x05\0\0", 4));
  SetValue(product + "\\PLM", nullptr, REG_SZ, std::string("\"quoted\"\0", 9));
  // Text stored without a closing zero has to come back without one, since the dumps compare raw
  // bytes.
  SetValue(product + "\\PLRE\\DCD_0", "PLTransportDllName", REG_SZ, "no zero");
  // Puts quotes into the value's name and a byte above 0x7F into its data, both of which must
  // survive the text file.
  SetValue(product + "\\PLRE\\DCD_0", "Odd \"Name\"", REG_EXPAND_SZ, std::string("\xFE%X%\0", 5));
  SetValue(product + "\\PLSYSTRAY", "List", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  SetValue(product + "\\PLSYSTRAY", "Blob", REG_BINARY, std::string(700, '\x01'));
  // Read little-endian this is 0x8000000000000001: the lowest and the highest bit are set, so
  // swapped or cut-off bytes would show.
  SetValue(product + "\\PLSYSTRAY", "Quad", REG_QWORD, std::string("\1\0\0\0\0\0\0\x80", 8));
  SetValue(product + "\\PLSYSTRAY", "None", REG_NONE, "");
  // A line break inside the data must not be taken for the end of a line in the exported file.
  SetValue(product + "\\PLLAUNCHER", "Launcher0", REG_SZ, std::string("a\r\nb\0", 5));
  SetValue(product + "\\Empty\\Leaf", "x", REG_SZ, std::string("\0", 1));
  // Lies outside the exported subtree; the comparison with the first dump proves that the import
  // leaves it alone.
  SetValue("SOFTWARE\\Other", "Untouched", REG_SZ, "u");
  HKEY empty = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (product + "\\Empty\\Leaf").c_str(), 0, KEY_SET_VALUE,
                          &empty),
            ERROR_SUCCESS);
  RegDeleteValueA(empty, "x");  // a key with no values must come back too
  RegCloseKey(empty);
  Dump before = DumpAll();

  std::string file = ScratchFile("product.reg");
  ToolRun exported = Tool({"export", "HKLM\\software\\brenmoor", file});
  ASSERT_EQ(exported.code, 0) << exported.err;
  std::string text = lvtest::FileContents(file);
  // A reverse search that may start only at position 0 finds the text there or nowhere, so this
  // tests how the file begins.
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM]\r\n"),
            std::string::npos);  // the stored case, not the one asked for

  // With the subtree gone, whatever the next dump shows below it can have come only from the file.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brenmoor"), ERROR_SUCCESS);
  ToolRun imported = Tool({"import", file});
  ASSERT_EQ(imported.code, 0) << imported.err;
  EXPECT_EQ(DumpAll(), before);

  // Importing again changes nothing; exporting again gives the same file.
  ASSERT_EQ(Tool({"import", file}).code, 0);
  EXPECT_EQ(DumpAll(), before);
  std::string again = ScratchFile("again.reg");
  ASSERT_EQ(Tool({"export", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor", again}).code, 0);
  EXPECT_EQ(lvtest::FileContents(again), text);
}

TEST(RegTool, ImportAppliesDeletionsAndAcceptsRegedit4WithLfLines) {
  SetValue("SOFTWARE\\Keep", "Old", REG_SZ, "old");
  SetValue("SOFTWARE\\Keep", "Gone", REG_SZ, "gone");
  SetValue("SOFTWARE\\Drop\\Deep", "v", REG_SZ, "v");
  std::string file = ScratchFile("changes.reg");
  // Mixes the long and the short root name, and deletes a value and a key that do not exist;
  // neither deletion may make the import fail.
  WriteFile(file,
            "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Drop]\n\n[HKLM\\SOFTWARE\\Keep]\n"
            "\"Gone\"=-\n\"Never\"=-\n\"New\"=dword:0000002a\n@=\"d\"\n"
            "[-HKLM\\SOFTWARE\\NotThere]\n");
  ToolRun run = Tool({"import", file});
  ASSERT_EQ(run.code, 0) << run.err;
  Dump dump = DumpAll();
  EXPECT_EQ(dump.count("SOFTWARE\\Drop"), 0u);
  EXPECT_EQ(dump.count("SOFTWARE\\Keep|Gone"), 0u);
  // Keeps the form SetValue gave it, without a closing zero, as the file does not mention this
  // value.
  EXPECT_EQ(dump["SOFTWARE\\Keep|Old"], "1:old");
  // 0x2a is 42, the code of '*', so the little-endian bytes are '*' and three zeros; with "4:"
  // that makes six characters.
  EXPECT_EQ(dump["SOFTWARE\\Keep|New"], std::string("4:*\0\0\0", 6));
  // Quoted text from the file is stored with a closing zero, unlike the values SetValue wrote
  // above.
  EXPECT_EQ(dump["SOFTWARE\\Keep|"], std::string("1:d\0", 4));
}

// One faulty file: the label becomes the test's name, so it may hold only letters, digits and
// underscores, and the line is counted from 1.
struct RefusedImport {
  const char* label;
  std::string text;
  int line;
};

class RegToolRefusedImports : public testing::TestWithParam<RefusedImport> {};

// An import is all or nothing: a fault anywhere in the file must leave the registry as it was,
// even when correct changes stand before it.
TEST_P(RegToolRefusedImports, NameTheLineAndChangeNothing) {
  SetValue("SOFTWARE\\Keep", "Old", REG_SZ, "old");
  Dump before = DumpAll();
  std::string file = ScratchFile("faulty.reg");
  WriteFile(file, GetParam().text);
  ToolRun run = Tool({"import", file});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  // For the first case the message has to contain the file's path followed by ":6:".
  EXPECT_NE(run.err.find(file + ":" + std::to_string(GetParam().line) + ":"), std::string::npos)
      << run.err;
  EXPECT_EQ(DumpAll(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegToolRefusedImports,
    testing::Values(
        // Good changes come first in each file: none of them may be applied.
        RefusedImport{"BadHexLate",
                      "Windows Registry Editor Version 5.00\r\n\r\n[HKLM\\SOFTWARE\\Keep]\r\n"
                      "\"Old\"=\"changed\"\r\n[HKLM\\SOFTWARE\\New]\r\n\"b\"=hex:0g\r\n",
                      6},
        RefusedImport{"DeletionThenBadLine",
                      "REGEDIT4\n[-HKLM\\SOFTWARE\\Keep]\n[HKLM\\SOFTWARE\\New]\n\"a\"=\"b\"\n"
                      "garbage\n",
                      5},
        RefusedImport{"OtherRoot", "REGEDIT4\n[HKLM\\SOFTWARE\\A]\n@=\"x\"\n[HKCU\\Software]\n", 4},
        RefusedImport{"NoHeader", "[HKLM\\SOFTWARE\\Keep]\n\"Old\"=-\n", 1}),
    [](const testing::TestParamInfo<RefusedImport>& info) { return info.param.label; });

TEST(RegTool, QueryPrintsInRegExeForm) {
  std::string product = kProduct;
  SetValue(product + "\\PLM", "FullPath", REG_SZ, std::string("C:\\Lumivox\0", 11));
  SetValue(product + "\\PLM", "StopTimeOut", REG_DWORD, std::string("\xDC\x05\0\0", 4));
  SetValue(product + "\\PLM", "List", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  SetValue(product + "\\PLM", "Blob", REG_BINARY, std::string("\x0A\xFF", 2));
  SetValue(product + "\\PLM", nullptr, REG_SZ, std::string("d\0", 2));
  SetValue(product + "\\PLM\\Sub", "Q", REG_QWORD, std::string("\x10\0\0\0\0\0\0\0", 8));

  // The name is asked for in lower case but printed as it was stored, and the bytes DC 05 00 00
  // appear as 0x5dc.
  ToolRun one = Tool({"query", "HKLM\\" + product + "\\PLM", "/v", "stoptimeout"});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\n"
            "    StopTimeOut    REG_DWORD    0x5dc\n\n");

  // Without /s the key's values are listed in full, but a direct subkey only by its path. Values
  // come out sorted with the default first, not in the order they were set, and the zero between
  // two strings is printed as a backslash and a 0.
  ToolRun key = Tool({"query", "HKEY_LOCAL_MACHINE\\" + product + "\\PLM"});
  ASSERT_EQ(key.code, 0) << key.err;
  EXPECT_EQ(key.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\n"
            "    (Default)    REG_SZ    d\n"
            "    Blob    REG_BINARY    0AFF\n"
            "    FullPath    REG_SZ    C:\\Lumivox\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "    StopTimeOut    REG_DWORD    0x5dc\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Lumivox Receiver\\PLM\\Sub\n\n");

  ToolRun tree = Tool({"query", "HKLM\\" + product, "/s"});
  ASSERT_EQ(tree.code, 0) << tree.err;
  EXPECT_NE(tree.out.find("\\PLM\\Sub\n    Q    REG_QWORD    0x10\n"), std::string::npos)
      << tree.out;
  // Five values in PLM and one in Sub make six; the keys passed on the way are not counted.
  EXPECT_NE(tree.out.find("End of search: 6 match(es) found."), std::string::npos) << tree.out;

  ToolRun defaults = Tool({"query", "HKLM\\" + product + "\\PLM", "/ve"});
  EXPECT_NE(defaults.out.find("    (Default)    REG_SZ    d\n"), std::string::npos);
}

struct FailedCommand {
  const char* label;
  std::vector<std::string> args;
};

class RegToolFailures : public testing::TestWithParam<FailedCommand> {};

// Checks three things for every bad command: exit code 1, an error text that starts with "ERROR:
// ", and an untouched registry.
TEST_P(RegToolFailures, ExitWithOneAndAnErrorLine) {
  SetValue("SOFTWARE\\Present", "v", REG_SZ, "x");
  Dump before = DumpAll();
  ToolRun run = Tool(GetParam().args);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  EXPECT_EQ(DumpAll(), before);
}

// 4294967296 is one more than 32 bits can hold, and "abc" has three digits, which do not make
// whole bytes. The value "a" does not exist and the deletions carry /f, so no failure here comes
// from an unanswered question.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegToolFailures,
    testing::Values(
        FailedCommand{"NoVerb", {}}, FailedCommand{"UnknownVerb", {"copy", "HKLM\\SOFTWARE"}},
        FailedCommand{"OtherRoot", {"query", "HKCU\\Software"}},
        FailedCommand{"MissingKey", {"query", "HKLM\\SOFTWARE\\Absent"}},
        FailedCommand{"MissingValue", {"query", "HKLM\\SOFTWARE\\Present", "/v", "w"}},
        FailedCommand{"UnknownOption", {"query", "HKLM\\SOFTWARE\\Present", "/x"}},
        FailedCommand{"VAndVe", {"add", "HKLM\\SOFTWARE\\Present", "/v", "a", "/ve", "/f"}},
        FailedCommand{"UnknownType", {"add", "HKLM\\SOFTWARE\\Present", "/v", "a", "/t", "REG_X"}},
        FailedCommand{
            "DwordTooLarge",
            {"add", "HKLM\\SOFTWARE\\Present", "/v", "a", "/t", "REG_DWORD", "/d", "4294967296"}},
        FailedCommand{
            "DwordNotANumber",
            {"add", "HKLM\\SOFTWARE\\Present", "/v", "a", "/t", "REG_DWORD", "/d", "12a"}},
        FailedCommand{
            "OddHex",
            {"add", "HKLM\\SOFTWARE\\Present", "/v", "a", "/t", "REG_BINARY", "/d", "abc"}},
        FailedCommand{"DeleteMissingValue", {"delete", "HKLM\\SOFTWARE\\Present", "/v", "w", "/f"}},
        FailedCommand{"DeleteRoot", {"delete", "HKLM", "/f"}},
        FailedCommand{"ImportMissingFile", {"import", "/nonexistent/file.reg"}},
        FailedCommand{"ExportMissingKey", {"export", "HKLM\\SOFTWARE\\Absent", "out.reg"}}),
    [](const testing::TestParamInfo<FailedCommand>& info) { return info.param.label; });

struct AddCase {
  const char* label;
  std::vector<std::string> options;
  std::string stored;  // "type:bytes"
};

class RegToolAdd : public testing::TestWithParam<AddCase> {};

// Neither New nor Key exists beforehand, so each case also shows that add creates the missing
// levels of the path.
TEST_P(RegToolAdd, StoresTheDataInTheTypesForm) {
  std::vector<std::string> args{"add", "HKLM\\SOFTWARE\\New\\Key", "/v", "Item"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  ToolRun run = Tool(args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "The operation completed successfully.\n");
  // Looking up a missing entry yields an empty string, which matches no expected form, so a value
  // that was not stored fails here too.
  EXPECT_EQ(DumpAll()["SOFTWARE\\New\\Key|Item"], GetParam().stored);
}

// Text types gain a closing zero and a multi-string gains a second one: "a\\0bc" becomes a, 0, b,
// c, 0, 0. Numbers are stored little-endian, so 0x100 is 00 01 followed by six zeros. The
// lower-case type name shows that case does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegToolAdd,
    testing::Values(
        AddCase{"DefaultTypeIsText", {"/d", "C:\\x"}, std::string("1:C:\\x\0", 7)},
        AddCase{"NoDataIsEmptyText", {}, std::string("1:\0", 3)},
        AddCase{"Expand", {"/t", "reg_expand_sz", "/d", "%P%"}, std::string("2:%P%\0", 6)},
        AddCase{"Multi", {"/t", "REG_MULTI_SZ", "/d", "a\\0bc"}, std::string("7:a\0bc\0\0", 8)},
        AddCase{"MultiSeparator",
                {"/t", "REG_MULTI_SZ", "/s", ",", "/d", "a,b"},
                std::string("7:a\0b\0\0", 7)},
        AddCase{
            "DwordDecimal", {"/t", "REG_DWORD", "/d", "1500"}, std::string("4:\xDC\x05\0\0", 6)},
        AddCase{"DwordHex", {"/t", "REG_DWORD", "/d", "0xFFFFFFFF"}, "4:\xFF\xFF\xFF\xFF"},
        AddCase{
            "Qword", {"/t", "REG_QWORD", "/d", "0x100"}, std::string("11:\0\1\0\0\0\0\0\0", 11)},
        AddCase{"Binary", {"/t", "REG_BINARY", "/d", "00aF"}, std::string("3:\0\xAF", 4)},
        AddCase{"None", {"/t", "REG_NONE"}, "0:"}),
    [](const testing::TestParamInfo<AddCase>& info) { return info.param.label; });

TEST(RegTool, OverwritingAndDeletingAskUnlessForced) {
  const std::string key = "HKLM\\SOFTWARE\\Ask";
  ASSERT_EQ(Tool({"add", key, "/v", "a", "/d", "one"}).code, 0);

  // "A" names the existing value "a", since names ignore case, so the tool asks before it
  // overwrites.
  ToolRun declined = Tool({"add", key, "/v", "A", "/d", "two"}, "n\n");
  EXPECT_EQ(declined.code, 1);
  EXPECT_NE(declined.out.find("(Yes/No)?"), std::string::npos);
  EXPECT_EQ(DumpAll()["SOFTWARE\\Ask|a"], std::string("1:one\0", 6));
  EXPECT_EQ(Tool({"add", key, "/v", "a", "/d", "two"}, "yes\n").code, 0);
  EXPECT_EQ(Tool({"add", key, "/v", "a", "/d", "three"}).code, 1);  // no answer at all
  EXPECT_EQ(Tool({"add", key, "/v", "a", "/d", "four", "/f"}).code, 0);
  EXPECT_EQ(DumpAll()["SOFTWARE\\Ask|a"], std::string("1:four\0", 7));

  ASSERT_EQ(Tool({"add", key, "/v", "b", "/d", "x"}).code, 0);
  ASSERT_EQ(Tool({"add", key, "/ve", "/d", "x"}).code, 0);
  ASSERT_EQ(Tool({"add", key + "\\Child"}).code, 0);
  EXPECT_EQ(Tool({"delete", key, "/v", "b"}, "no\n").code, 1);
  EXPECT_EQ(Tool({"delete", key, "/v", "b"}, "y\n").code, 0);
  EXPECT_EQ(Tool({"delete", key, "/ve", "/f"}).code, 0);
  Dump dump = DumpAll();
  // The sum is zero only if both the named value and the default value are gone.
  EXPECT_EQ(dump.count("SOFTWARE\\Ask|b") + dump.count("SOFTWARE\\Ask|"), 0u);
  EXPECT_EQ(Tool({"delete", key, "/va", "/f"}).code, 0);
  dump = DumpAll();
  EXPECT_EQ(dump.count("SOFTWARE\\Ask|a"), 0u);
  EXPECT_EQ(dump.count("SOFTWARE\\Ask\\Child"), 1u);  // /va keeps the subkeys
  // An empty line is not a yes, so the key stays until the forced deletion below.
  EXPECT_EQ(Tool({"delete", key}, "\n").code, 1);
  EXPECT_EQ(Tool({"delete", key, "/f"}).code, 0);
  EXPECT_EQ(DumpAll().count("SOFTWARE\\Ask"), 0u);
}

TEST(RegTool, ExportOverwritesAFileOnlyWhenAllowed) {
  SetValue("SOFTWARE\\X", "v", REG_SZ, "x");
  std::string file = ScratchFile("existing.reg");
  WriteFile(file, "keep me");
  // A refusal must leave the old content as it was, not an emptied or half-written file.
  EXPECT_EQ(Tool({"export", "HKLM\\SOFTWARE\\X", file}, "n\n").code, 1);
  EXPECT_EQ(lvtest::FileContents(file), "keep me");
  EXPECT_EQ(Tool({"export", "HKLM\\SOFTWARE\\X", file, "/y"}).code, 0);
  EXPECT_EQ(lvtest::FileContents(file).rfind("Windows Registry Editor Version 5.00", 0), 0u);
  // No working file with this ending may stay behind beside the finished export.
  EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
}

TEST(RegToolProgram, ExitsWithZeroOrWithOneAndAnErrorLine) {
  std::string program = lvtest::ProgramDir() + "/lumivox-reg";
  std::string errors = ScratchFile("stderr.txt");
  auto run = [&](const std::string& arguments) {
    // The redirection empties the error file on each run, so it holds the messages of the latest
    // command only.
    int status = std::system((program + " " + arguments + " >/dev/null 2>" + errors).c_str());
    // The value from the system call is a wait status, not an exit code. An end other than a
    // normal exit gives -1, which no check expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The single quotes keep the shell from taking the backslashes as escapes.
  EXPECT_EQ(run("add 'HKLM\\SOFTWARE\\X' /v v /t REG_DWORD /d 7"), 0);
  EXPECT_EQ(run("query 'HKLM\\SOFTWARE\\X' /v v"), 0);
  EXPECT_EQ(run("query 'HKLM\\SOFTWARE\\Absent'"), 1);
  EXPECT_EQ(lvtest::FileContents(errors).rfind("ERROR: ", 0), 0u);
}

// A registry file that does not exist (a mistyped LUMIVOX_REGISTRY, a demo not yet set up) is
// answered as a missing key is, and only a writer makes it.
TEST(RegToolProgram, ReadingAMissingRegistryMakesNoFile) {
  const std::string program = lvtest::ProgramDir() + "/lumivox-reg";
  // The directory is missing as well as the file, so a reader that prepares a place for the
  // registry is noticed too.
  const std::string registry = ScratchFile("nowhere/registry.sqlite");
  const std::string errors = ScratchFile("stderr.txt");
  auto run = [&](const std::string& arguments) {
    // The assignment in front of the program sets the variable for that one command and leaves the
    // test process's environment alone.
    int status = std::system(("LUMIVOX_REGISTRY='" + registry + "' " + program + " " + arguments +
                              " >/dev/null 2>" + errors)
                                 .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // A deletion belongs with the readers here: in a registry that does not exist it finds nothing
  // to delete and must not create one.
  for (const std::string& reading :
       {std::string("query 'HKLM\\SOFTWARE\\Brenmoor\\Lumivox Receiver' /s"),
        std::string("query 'HKLM\\SOFTWARE' /v FullPath"),
        std::string("delete 'HKLM\\SOFTWARE\\Brenmoor' /f"),
        "export 'HKLM\\SOFTWARE' " + ScratchFile("out.reg")}) {
    EXPECT_EQ(run(reading), 1) << reading;
    EXPECT_EQ(lvtest::FileContents(errors),
              "ERROR: The system was unable to find the specified registry key or value.\n")
        << reading;
    EXPECT_FALSE(std::filesystem::exists(ScratchFile("nowhere"))) << reading;
  }
  // The root counts as existing even without a registry file, so exporting it succeeds where a key
  // below it was not found.
  EXPECT_EQ(run("export HKLM " + ScratchFile("root.reg")), 0);
  EXPECT_FALSE(std::filesystem::exists(ScratchFile("nowhere")));
  EXPECT_EQ(run("add 'HKLM\\SOFTWARE\\X' /v v /d x"), 0);
  EXPECT_TRUE(std::filesystem::exists(registry));
  // A new process finds the value, so the add before it wrote it to the file.
  EXPECT_EQ(run("query 'HKLM\\SOFTWARE\\X' /v v"), 0);
}

}  // namespace
