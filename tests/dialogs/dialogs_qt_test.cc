// The three dialogs on the Qt backend on a private X display, with real data, checked on their
// pictures: the statistics block in the fixed-pitch font, the pie's yellow and blue shares as the
// disk's free share, and the About box's version line. The pictures are kept in
// build/tests/pictures.
#include <stdlib.h>

#include "app/main_frame.h"
#include "platform/ui/ui_testing.h"
#include "tests/dialogs/dialog_fixture.h"
#include "tests/platform/ui/desktop.h"
#include "tests/support/test_support.h"

namespace {

using lvtest::Area;
using lvtest::CountPixels;
using lvtest::Driver;
using lvtest::Expect;
using lvtest::HeadlessClient;
using lvtest::IsBlue;
using lvtest::IsYellow;
using lvtest::Line;
using platform::ui::Picture;

const bool kTimeScaled = lvtest::ScaleTestTime();

bool IsInk(unsigned c) {
  return (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80;
}

// Closes the dialog when the checks are over, also when one of them gave up early.
class CloseAtEnd {
 public:
  CloseAtEnd(HeadlessClient& client, std::string command)
      : client_(client), command_(std::move(command)) {}
  ~CloseAtEnd() { Expect(client_, command_); }

 private:
  HeadlessClient& client_;
  std::string command_;
};

class DialogPictureTest : public lvtest::DialogTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTimeScaled);
    ASSERT_TRUE(desktop_.ok()) << "Xvfb did not start";
    DialogTest::SetUp();
  }
  const char* UiBackend() const override { return "qt"; }

  // Takes and keeps picture `name` of the open dialog of template `id`.
  static Picture Take(HeadlessClient& client, const std::string& id, const std::string& name) {
    const std::string line = Line(client.Send("dialog " + id), "dialog ");
    dialog_ = reinterpret_cast<win::HWND>(std::stoull(line.substr(7), nullptr, 16));
    return lvtest::KeptWindowPicture(dialog_, name);
  }
  // Where control `id` of the pictured dialog lies in its picture (the client area).
  static Area ControlArea(int id) {
    win::CWnd* dialog = win::CWnd::FromHandle(dialog_);
    win::RECT r{}, d{};
    dialog->GetDlgItem(id)->GetWindowRect(&r);
    dialog->GetWindowRect(&d);
    const win::LONG dx = d.left + 3, dy = d.top + 25;
    return {static_cast<int>(r.left - dx), static_cast<int>(r.top - dy),
            static_cast<int>(r.right - dx), static_cast<int>(r.bottom - dy)};
  }

  lvtest::Desktop& desktop_ = lvtest::Desktop::Shared();
  static inline win::HWND dialog_ = nullptr;
};

// The lines of text in `a`: each its top and bottom row and the rightmost column with ink.
struct TextLine {
  int top, bottom, right;
};
std::vector<TextLine> TextLines(const Picture& p, const Area& a) {
  std::vector<TextLine> lines;
  int blank_rows = 3;
  for (int y = a.top + 2; y < a.bottom - 2; ++y) {
    int right = -1, ink = 0;
    for (int x = a.left + 2; x < a.right - 18; ++x) {  // the scroll bar stays out
      if (IsInk(p.At(x, y))) {
        right = x;
        ++ink;
      }
    }
    // A row with a pixel or two of ink is the blinking caret's, on the empty line after the text.
    if (ink <= 2) {
      ++blank_rows;
      continue;
    }
    // A gap of a row or two parts a descender from its line, not two lines.
    if (blank_rows >= 3) lines.push_back({y, y, right});
    lines.back().bottom = y;
    lines.back().right = std::max(lines.back().right, right);
    blank_rows = 0;
  }
  return lines;
}

// Characters a line takes with tabs every 8 columns.
int Columns(const std::string& line) {
  int columns = 0;
  for (char c : line) columns = c == '\t' ? (columns / 8 + 1) * 8 : columns + 1;
  return columns;
}

TEST_F(DialogPictureTest, StatisticsShowTheirBlockInTheFixedPitchFont) {
  ASSERT_TRUE(StartReceiver());
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 143");
    CloseAtEnd close(client, "key 143 esc");
    // The slider at 0: the text stays as it is while it is pictured.
    Expect(client, "set 143 1032 0");
    const std::string text = lvtest::ControlText(client, "143", 1031);
    const Picture picture = Take(client, "143", "statistics-dialog.png");
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      rows.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    // The newest block stands at the top; a refresh may have come before the slider stopped it.
    ASSERT_GE(rows.size(), 5u) << text;
    ASSERT_EQ(rows.size() % 5, 0u) << text;
    rows.resize(5);
    std::vector<TextLine> lines = TextLines(picture, ControlArea(1031));
    ASSERT_GE(lines.size(), rows.size()) << "one line of ink per line of text";
    lines.resize(5);
    // In a fixed-pitch font a line ends at its column count times one character width, the tabs
    // included: fit the width on the shortest and the longest line, then every line must agree.
    std::size_t shortest = 1, longest = 1;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (Columns(rows[i]) < Columns(rows[shortest])) shortest = i;
      if (Columns(rows[i]) > Columns(rows[longest])) longest = i;
    }
    ASSERT_GT(Columns(rows[longest]), Columns(rows[shortest]) + 4) << text;
    const double width = static_cast<double>(lines[longest].right - lines[shortest].right) /
                         (Columns(rows[longest]) - Columns(rows[shortest]));
    EXPECT_GT(width, 4.0);
    EXPECT_LT(width, 14.0);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const double expected =
          lines[shortest].right + (Columns(rows[i]) - Columns(rows[shortest])) * width;
      EXPECT_NEAR(lines[i].right, expected, 2.5) << "line " << i << ": " << rows[i];
    }
  });
  frame_->OnStatistics();
}

TEST_F(DialogPictureTest, ThePieShowsTheFreeShareInYellowAndTheRestInBlue) {
  ASSERT_TRUE(StartReceiver());
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 102");
    CloseAtEnd close(client, "press 102 2");
    const double total = std::stod(lvtest::ControlText(client, "102", 1006));
    const double free = std::stod(lvtest::ControlText(client, "102", 1008));
    ASSERT_GT(total, 0);
    const Picture picture = Take(client, "102", "settings-dialog.png");
    EXPECT_GT(CountPixels(picture, IsYellow, ControlArea(1003)), 40) << "the free square";
    EXPECT_GT(CountPixels(picture, IsBlue, ControlArea(1004)), 40) << "the used square";
    const Area pie = ControlArea(1001);
    const int yellow = CountPixels(picture, IsYellow, pie);
    const int blue = CountPixels(picture, IsBlue, pie);
    ASSERT_GT(yellow + blue, 2000);
    EXPECT_NEAR(100.0 * yellow / (yellow + blue), 100.0 * free / total, 4.0);
  });
  frame_->OnSettings();
}

TEST_F(DialogPictureTest, AboutShowsTheInstalledStacksVersion) {
  const std::string saved_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", lvtest::ProgramDir().c_str(), 1);
  Driver driver([&](HeadlessClient& client) {
    Expect(client, "wait dialog 100");
    CloseAtEnd close(client, "key 100 esc");
    EXPECT_EQ(lvtest::ControlText(client, "100", 1014), "VBI Stack version  2.1");
    const Picture picture = Take(client, "100", "about-dialog.png");
    EXPECT_GT(CountPixels(picture, IsInk, ControlArea(1014)), 60) << "the stack's line is drawn";
    EXPECT_GT(CountPixels(picture, IsInk, ControlArea(1051)), 20) << "the version label is drawn";
  });
  frame_->OnAbout();
  driver.Join();
  setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
