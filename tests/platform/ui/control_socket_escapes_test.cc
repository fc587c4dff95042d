// What the control socket shows of the framework's texts and repeats of the commands it was sent is
// written with C escapes, control characters as \xHH, and such an escape in a command is read back
// as the byte it names.
#include "platform/ui/dialog.h"
#include "platform/ui/window.h"
#include "tests/platform/ui/headless_fixture.h"

namespace {

using namespace win;
using lvtest::Expect;
using lvtest::HeadlessClient;

class ControlSocketEscapesTest : public lvtest::HeadlessTest {};

TEST_F(ControlSocketEscapesTest, ATitleIsShownEscapedAndFoundByItsEscapes) {
  CFrameWnd frame;
  ASSERT_TRUE(frame.Create(nullptr, "bell\a\x1b[2Jtitle"));
  auto client = HeadlessClient::Connect(platform::ui::ControlSocketPath());
  ASSERT_TRUE(client.has_value());
  EXPECT_NE(
      lvtest::Line(Expect(*client, "windows"), "window ").find("title=\"bell\\x07\\x1b[2Jtitle\""),
      std::string::npos);
  Expect(*client, "wait window \"bell\\x07\\x1b[2Jtitle\" 0");
}

// The actions that name what the user chose repeat a wrong choice escaped.
TEST_F(ControlSocketEscapesTest, AWrongButtonOrKeyIsRepeatedEscaped) {
  lvtest::Driver box_user([](HeadlessClient& client) {
    Expect(client, "wait box");
    EXPECT_EQ(client.Send("answer top \"o\\x1bk\"").status, "the box has no button o\\x1bk");
    Expect(client, "answer top ok");
  });
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), IDOK);
  box_user.Join();

  CDialog dialog(100);
  lvtest::Driver dialog_user([](HeadlessClient& client) {
    Expect(client, "wait dialog 100");
    EXPECT_EQ(client.Send("key 100 \"\\tesc\"").status, "unknown key \\tesc (esc, enter)");
    Expect(client, "key 100 esc");
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

}  // namespace
