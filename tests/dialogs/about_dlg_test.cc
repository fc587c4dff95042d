// The About box: the version label and the VBI stack line from the VBISRV32.exe found along the
// program search path (the shipped stand-in, none, one without a version resource, versions too
// long for the line or for its buffer), OK's length check, Esc and the close box, and the menu
// held while it is open.
#include "dialogs/about_dlg.h"

#include <stdlib.h>

#include <filesystem>

#include "tests/dialogs/dialog_fixture.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::Line;

constexpr char kLong[] = "4.10.2222 (build 1998-06-25 final)";
constexpr char kOverlong[] =
    "4.10.2222 built on the night of the 25th of June 1998 from the release branch of the VBI "
    "stack, with the capture driver, the teletext decoder and the data decoder";

struct AboutCase {
  const char* name;
  const char* path;  // the folder PATH names, below the test programs' folder; "" for an empty one
  std::string line;
  const char* close;  // how the user closes it after OK
};

class AboutDialogTest : public lvtest::DialogTest, public ::testing::WithParamInterface<AboutCase> {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    DialogTest::TearDown();
  }
  std::string saved_path_;
};

TEST_P(AboutDialogTest, ShowsTheVbiStackVersionAndChecksTheLengthsOnOk) {
  const AboutCase& c = GetParam();
  std::string folder = lvtest::ScratchDir() + "/empty";
  std::filesystem::create_directories(folder);
  if (std::string(c.path) == "bin") folder = lvtest::ProgramDir();
  if (std::string(c.path).rfind("vbisrv/", 0) == 0) folder = lvtest::TestBinaryDir() + "/" + c.path;
  setenv("PATH", folder.c_str(), 1);

  RunningMenuSet();
  const MenuFlagSet before = TheMenuEnableState().Save();
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 100");
    EXPECT_EQ(TheMenuEnableState().Save(), lvtest::AllFlagsOff()) << "the menu is held";
    EXPECT_EQ(lvtest::ControlText(client, "100", 1051), "B05.00o");
    EXPECT_EQ(lvtest::ControlText(client, "100", 1014), c.line);
    Expect(client, "press 100 1");
    if (c.line.size() > 50) {
      const std::string box = Line(Expect(client, "boxes"), "box ");
      EXPECT_NE(box.find("text=\"Please enter no more than 50 characters.\""), std::string::npos)
          << box;
      Expect(client, "answer top ok");
      Expect(client, "wait dialog 100");
      Expect(client, c.close);
    }
    Expect(client, "wait nodialog 100");
  });
  frame_->OnAbout();
  driver.Join();
  EXPECT_EQ(TheMenuEnableState().Save(), before) << "the menu comes back as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, AboutDialogTest,
    ::testing::Values(
        AboutCase{"Installed", "bin", "VBI Stack version  2.1", ""},
        AboutCase{"Missing", "", "VBI Stack version  ???", ""},
        AboutCase{"WithoutVersionResource", "vbisrv/unversioned", "VBI Stack version  ???", ""},
        AboutCase{"TooLongClosedWithEsc", "vbisrv/long", std::string("VBI Stack version  ") + kLong,
                  "key 100 esc"},
        AboutCase{"TooLongClosedWithTheCloseBox", "vbisrv/long",
                  std::string("VBI Stack version  ") + kLong, "close 100"},
        // The line keeps to its 100-character buffer: the version's end is cut.
        AboutCase{"LongerThanTheLineBuffer", "vbisrv/overlong",
                  (std::string("VBI Stack version  ") + kOverlong).substr(0, 99), "key 100 esc"}),
    lvtest::CaseName<AboutCase>);

}  // namespace
