/*
 * Builds small PE images with a version resource, writes them to a scratch directory and reads
 * them back through the win:: version calls. The calls depend on their order: the size first, then
 * a buffer of that size is filled, then values are looked up in the buffer by path. VersionBuffer
 * does the first two steps and QueryText the third, so the tests compare plain strings. The
 * failure tests check which error code each kind of bad file leaves, and the damage tests skip
 * files and hand altered blocks straight to platform::FindVersionValue.
 */
#include "platform/version/version.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/version/version_resource.h"
#include "tests/platform/version/pe_image_builder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The table name joins the language 0x0409 and the code page 0x04B0, which is 1200 in decimal; the
// translation value checked below holds the same pair.
constexpr char kProductVersion[] = "\\StringFileInfo\\040904B0\\ProductVersion";

using lvtest::WriteFile;

// Besides two ordinary strings, the block has an empty value and one that mixes Latin-1 letters
// with a character outside it, for the edge cases of the conversion.
std::string StandardBlock() {
  return lvtest::EncodeVersionNode(
      lvtest::StandardVersionInfo({{u"CompanyName", u"Brenmoor"},
                                   {u"ProductVersion", u"4.10.2222"},
                                   {u"Empty", u""},
                                   {u"Wide", u"Gr\u00FC\u00DF \u4E16"}}));
}

// The version buffer of a file, filled the way the About dialog fills it.
std::vector<char> VersionBuffer(const char* name) {
  // Not zero at first, so that the check below shows that the size call itself clears it.
  win::DWORD handle = 7;
  win::DWORD size = win::GetFileVersionInfoSizeA(name, &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<char> buffer(size);
  // A failure of either call ends as an empty buffer, which is the one sign of failure callers
  // have to test.
  if (size == 0 || !win::GetFileVersionInfoA(name, handle, size, buffer.data())) buffer.clear();
  return buffer;
}

std::string QueryText(const std::vector<char>& buffer, const char* sub_block, win::UINT* length) {
  void* value = nullptr;
  if (!win::VerQueryValueA(buffer.data(), sub_block, &value, length)) return "<none>";
  return static_cast<const char*>(value);
}

class VersionFileTest : public testing::TestWithParam<lvtest::PeKind> {
 protected:
  void SetUp() override {
    bin_ = lvtest::ScratchDir() + "/vbi";
    fs::create_directories(bin_);
    // The name's case differs from the one PathsAreWindowsPaths asks for, which makes that test
    // depend on a lookup that ignores case.
    WriteFile(bin_ + "/VBISRV32.exe", lvtest::BuildPeImage(StandardBlock(), GetParam()));
    // A bare name is found along PATH.
#ifdef _WIN32
    lvtest::SetEnvironment("PATH", bin_ + ";" + getenv("PATH"));
#else
    setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
#endif
  }
  std::string bin_;
};

TEST_P(VersionFileTest, ProductVersionOfAProgramAlongThePath) {
  std::vector<char> buffer = VersionBuffer("VBISRV32.exe");
  ASSERT_FALSE(buffer.empty()) << win::GetLastError();
  win::UINT length = 0;
  EXPECT_EQ(QueryText(buffer, kProductVersion, &length), "4.10.2222");
  // Nine characters and the terminating null: the length counts both, which is why the empty
  // string below has length 1.
  EXPECT_EQ(length, 10u);
  // Keys match without regard to case.
  EXPECT_EQ(QueryText(buffer, "\\stringfileinfo\\040904b0\\companyname", &length), "Brenmoor");
  // Characters beyond Latin-1 have no ANSI form.
  EXPECT_EQ(QueryText(buffer, "\\StringFileInfo\\040904B0\\Wide", &length), "Gr\xFC\xDF ?");
  EXPECT_EQ(QueryText(buffer, "\\StringFileInfo\\040904B0\\Empty", &length), "");
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(QueryText(buffer, "\\StringFileInfo\\040904B0\\Missing", &length), "<none>");
  EXPECT_EQ(QueryText(buffer, "\\StringFileInfo\\040704B0\\ProductVersion", &length), "<none>");
  // The string copies leave the block itself as it was.
  EXPECT_EQ(QueryText(buffer, kProductVersion, &length), "4.10.2222");

  void* value = nullptr;
  ASSERT_TRUE(win::VerQueryValueA(buffer.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(win::VS_FIXEDFILEINFO));
  win::VS_FIXEDFILEINFO fixed;
  // Copied out because a pointer into a char buffer promises no alignment for the structure.
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  // The major number is in the high word and the minor in the low one: 4 and 0x0A, thus 4.10.
  EXPECT_EQ(fixed.dwProductVersionMS, 0x0004000Au);
  ASSERT_TRUE(win::VerQueryValueA(buffer.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  std::uint32_t translation;
  std::memcpy(&translation, value, 4);
  // The language word comes first in memory, so a little-endian 32-bit read puts 0x0409 in the low
  // half and the code page 0x04B0 in the high half.
  EXPECT_EQ(translation, 0x04B00409u);
}

TEST_P(VersionFileTest, PathsAreWindowsPaths) {
  std::string windows_name = lvtest::ScratchDir() + "\\VBI\\vbisrv32.EXE";
  std::vector<char> buffer = VersionBuffer(windows_name.c_str());
  ASSERT_FALSE(buffer.empty()) << win::GetLastError();
  win::UINT length = 0;
  EXPECT_EQ(QueryText(buffer, kProductVersion, &length), "4.10.2222");
}

INSTANTIATE_TEST_SUITE_P(BothImageKinds, VersionFileTest,
                         testing::Values(lvtest::PeKind::kPe32, lvtest::PeKind::kPe32Plus),
                         [](const testing::TestParamInfo<lvtest::PeKind>& info) {
                           return info.param == lvtest::PeKind::kPe32 ? "Pe32" : "Pe32Plus";
                         });

TEST(VersionFailureTest, FilesWithoutAVersionGiveTheReason) {
  const std::string dir = lvtest::ScratchDir();
  const std::string image = lvtest::BuildPeImage(StandardBlock(), lvtest::PeKind::kPe32);
  WriteFile(dir + "/text.exe", "MZ but nothing else\n");
  WriteFile(dir + "/bare.exe", lvtest::BuildPeImage("", lvtest::PeKind::kPe32));
  // Cut inside the version block: the data entry points past the end of the file.
  WriteFile(dir + "/cut.exe", image.substr(0, 0x200 + 0x60));
  struct Case {
    std::string name;
    win::DWORD error;
  };
  // A PE file without a version and one whose version is cut off share an error code; a file that
  // is no PE image has its own.
  const Case cases[] = {
      {dir + "/missing.exe", win::ERROR_FILE_NOT_FOUND},
      {"NoSuchVersionFile.exe", win::ERROR_FILE_NOT_FOUND},
      {dir + "/text.exe", win::ERROR_BAD_EXE_FORMAT},
      {dir + "/bare.exe", win::ERROR_RESOURCE_TYPE_NOT_FOUND},
      {dir + "/cut.exe", win::ERROR_RESOURCE_TYPE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::DWORD handle = 0;
    EXPECT_EQ(win::GetFileVersionInfoSizeA(c.name.c_str(), &handle), 0u);
    EXPECT_EQ(win::GetLastError(), c.error);
    char buffer[64];
    EXPECT_FALSE(win::GetFileVersionInfoA(c.name.c_str(), 0, sizeof buffer, buffer));
  }

  WriteFile(dir + "/good.exe", image);
  const std::string good = dir + "/good.exe";
  win::DWORD size = win::GetFileVersionInfoSizeA(good.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  // One byte too few is enough to be refused. The assertion above keeps size - 1 from wrapping
  // round at zero.
  std::vector<char> small(size - 1);
  EXPECT_FALSE(win::GetFileVersionInfoA(good.c_str(), 0, size - 1, small.data()));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionBlockTest, DamagedBlocksAreFailuresNotReadsBeyondThem) {
  const std::string block = StandardBlock();
  // The intact block must be readable, or the failures below would prove nothing.
  ASSERT_TRUE(platform::FindVersionValue(block, kProductVersion));
  // A block cut short of the length its root states is refused, whatever the cut.
  for (std::size_t cut = 0; cut < block.size(); ++cut) {
    std::string damaged = block.substr(0, cut);
    std::optional<platform::VersionValue> value =
        platform::FindVersionValue(damaged, kProductVersion);
    EXPECT_FALSE(value.has_value()) << cut;
  }
  // A child whose length runs past its parent.
  std::string overlong = block;
  // The root takes 6 bytes of header, 32 of key, 2 of padding and 52 of fixed information, so its
  // first child starts at 92, which is 0x5C. The two bytes set that child's length, low byte
  // first, to 0x7FFF.
  overlong[0x5C] = static_cast<char>(0xFF);
  overlong[0x5D] = static_cast<char>(0x7F);
  EXPECT_FALSE(platform::FindVersionValue(overlong, kProductVersion).has_value());
}

}  // namespace
