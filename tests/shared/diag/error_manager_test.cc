/*
 * Checks how a class derived from CXLoggingObject keeps its last error and writes its log.
 * CTestWidget supplies codes and texts of its own and opens the inherited calls to the tests. The
 * error tests set a code through Fail and read it back with GetErrorText and GetLastErrorString.
 * The logging test shows that Log depends on an earlier SetLog, and that writing a line leaves the
 * last error alone.
 */
#include "shared/diag/cx_error_manager.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shared/diag/cx_log_object.h"
#include "shared/diag/cx_logging_object.h"
#include "shared/diag/log_file.h"
#include "tests/support/test_support.h"

namespace {

// A library class of its own, reporting in its own words as every derived class does.
class CTestWidget : public CXLoggingObject {
 public:
  // The codes rise by one in the order of kTexts, so a code's distance from kNoError picks its
  // text: kWorn lies 2 above and is expected to give entry 2, "CTestWidget: Worn out."
  static constexpr unsigned long kNoError = 0x60009990;
  static constexpr unsigned long kBroken = 0x60009991;
  static constexpr unsigned long kWorn = 0x60009992;

  int Fail(unsigned long code) {
    SetError(code);
    return 0;
  }
  // Returns without calling SetError, so an error from an earlier Fail stays readable.
  int Succeed() { return 1; }
  void TraceEverything() const {
    int unevaluated = 0;
    LogDebugTrace(1, 6, "%s %d", "text", unevaluated);
    B8DbgCritErrs("%s", "critical");
    B8DbgWarning("%d", 3);
    B8DbgMajorActns("major");
    B8DbgAllActns("%p", static_cast<const void*>(this));
    B8DbgFullDetails("%s %s", "full", "details");
  }
  unsigned long Write(const char* tag, const char* text) const { return Log(tag, "%s", text); }

 private:
  int SetError(unsigned long code) { return SetLastError(code, kNoError, kTexts); }
  static constexpr const char* kTexts[] = {"CTestWidget: No error.", "CTestWidget: Broken.",
                                           "CTestWidget: Worn out."};
};

TEST(ErrorManagerTest, AFreshObjectReportsTheErrorManagersNoError) {
  CTestWidget widget;
  char text[64];
  // Until the widget has set a code, the answer comes from the base class and not from kNoError.
  EXPECT_EQ(widget.GetErrorText(text, sizeof text), 0x60002544u);
  EXPECT_STREQ(text, "CXErrorManager: no error");
  EXPECT_STREQ(widget.GetLastErrorString(), "CXErrorManager: no error");
}

TEST(ErrorManagerTest, AFailureSpeaksInItsClassesWordsAndASuccessLeavesItStanding) {
  CTestWidget widget;
  widget.Fail(CTestWidget::kWorn);
  // With a null buffer and length 0 only the code is wanted; no text is copied.
  EXPECT_EQ(widget.GetErrorText(nullptr, 0), CTestWidget::kWorn);
  EXPECT_STREQ(widget.GetLastErrorString(), "CTestWidget: Worn out.");
  widget.Succeed();
  EXPECT_EQ(widget.GetErrorText(nullptr, 0), CTestWidget::kWorn);
  widget.Fail(CTestWidget::kNoError);
  EXPECT_STREQ(widget.GetLastErrorString(), "CTestWidget: No error.");
}

TEST(ErrorManagerTest, GetErrorTextCutsAndPadsToTheGivenLength) {
  CTestWidget widget;
  widget.Fail(CTestWidget::kBroken);  // "CTestWidget: Broken." has 20 characters
  // A length counts the terminator: 13 leaves 12 characters, 21 just holds all 20, and 30 leaves
  // the rest to be padded.
  struct Case {
    int length;
    std::string expected;
  } cases[] = {{1, ""},
               {2, "C"},
               {13, "CTestWidget:"},
               {21, "CTestWidget: Broken."},
               {30, "CTestWidget: Broken."}};
  for (const Case& c : cases) {
    char buffer[32];
    // The filler makes both the padding and any write past the length visible.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(widget.GetErrorText(buffer, c.length), CTestWidget::kBroken);
    EXPECT_EQ(std::string(buffer), c.expected) << c.length;
    for (int i = static_cast<int>(c.expected.size()); i < c.length; ++i) {
      EXPECT_EQ(buffer[i], '\0') << "padding at " << i << " for length " << c.length;
    }
    // The longest case is 30, so this index stays inside the 32 bytes.
    EXPECT_EQ(buffer[c.length], 'x') << "nothing beyond the length " << c.length;
  }
}

TEST(ErrorManagerTest, TraceEntryPointsAndDebugSettingsChangeNothing) {
  CTestWidget widget;
  widget.Fail(CTestWidget::kBroken);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  widget.TraceEverything();
  EXPECT_EQ(widget.SetDebugLevel(0, 0), 1);
  // Even with both outputs requested, this call must create no log object and print nothing.
  widget.SetDebugLog(-1, 6, nullptr, nullptr, 0, kLogToFile | kLogToStandardOutput, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(widget.GetErrorText(nullptr, 0), CTestWidget::kBroken);
  EXPECT_EQ(widget.LogObject(), nullptr);
}

TEST(LoggingObjectTest, LogWritesNothingUntilSetLogAndThenThroughTheLatestLogObjectOnly) {
  CTestWidget widget;
  EXPECT_EQ(widget.Write("TAG", "before"), 0u);

  std::string first = lvtest::ScratchDir() + "/first.log";
  std::string second = lvtest::ScratchDir() + "/second.log";
  widget.SetLog(first.data(), nullptr, 1000, kLogToFile, 0);
  // The second call replaces the first, so the line written below may reach only second.log.
  widget.SetLog(second.data(), nullptr, 1000, kLogToFile, 0);
  ASSERT_NE(widget.LogObject(), nullptr);
  EXPECT_STREQ(widget.LogObject()->LogFile()->filePath, second.c_str());
  // SetLog's setting lets every category and level through.
  EXPECT_EQ(widget.LogObject()->CategoryMask(), -1);
  EXPECT_EQ(widget.LogObject()->MaxLevel(), 6);

  EXPECT_EQ(widget.Write("TAG", "after"), 1u);
  EXPECT_EQ(lvtest::FileContents(first), "");
  // The tag fills a column of 12 and a space follows: 3 letters and 10 spaces make 13.
  EXPECT_EQ(lvtest::FileContents(second), "TAG" + std::string(10, ' ') + "after\r\n");
  EXPECT_EQ(widget.GetErrorText(nullptr, 0), 0x60002544u);
}

}  // namespace
