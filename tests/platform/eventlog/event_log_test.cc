/*
 * Exercises the Win32 event log calls from registering a source, through reporting, to giving the
 * handle back. The fixture's tests install an observer that collects the reported records in a
 * vector, where source, type, priority and strings can be compared. The last test runs without an
 * observer, so its event goes to the system's own log and just the return values are checked.
 */
#include "platform/eventlog/event_log.h"

#ifndef _WIN32
#include <syslog.h>
#endif

#include <vector>

#include <gtest/gtest.h>

namespace {

// The observer is shared by the whole process and its lambda holds a pointer to this fixture, so
// TearDown has to remove it before the fixture is destroyed.
class EventLogTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetEventLogObserverForTesting(
        [this](const platform::EventLogRecord& record) { records_.push_back(record); });
  }
  void TearDown() override { platform::SetEventLogObserverForTesting(nullptr); }
  std::vector<platform::EventLogRecord> records_;
};

TEST_F(EventLogTest, AnErrorEventReachesTheLogUnderItsSourceAtErrorPriority) {
  win::HANDLE source = win::RegisterEventSourceA(nullptr, "Log File");
  ASSERT_NE(source, nullptr);
  const char* strings[] = {"Could not open log file: x from application name: y"};
  EXPECT_TRUE(
      win::ReportEventA(source, win::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(win::DeregisterEventSource(source));

  // Stops the test here when nothing was recorded, because the lines below index the first record.
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].source, "Log File");
  EXPECT_EQ(records_[0].type, win::EVENTLOG_ERROR_TYPE);
#ifndef _WIN32
  EXPECT_EQ(records_[0].syslog_priority, LOG_ERR);
#else
  EXPECT_EQ(records_[0].syslog_priority, win::EVENTLOG_ERROR_TYPE);  // Windows logs the type
#endif
  EXPECT_EQ(records_[0].strings, std::vector<std::string>{strings[0]});
}

#ifndef _WIN32
TEST_F(EventLogTest, TypesMapToSyslogPriorities) {
  struct Case {
    win::WORD type;
    int priority;
  } cases[] = {{win::EVENTLOG_ERROR_TYPE, LOG_ERR},
               {win::EVENTLOG_WARNING_TYPE, LOG_WARNING},
               {win::EVENTLOG_INFORMATION_TYPE, LOG_INFO},
               {win::EVENTLOG_SUCCESS, LOG_INFO}};
  win::HANDLE source = win::RegisterEventSourceA(".", "lumivox-test");
  for (const Case& c : cases) {
    // No strings and a null array go together here; a count of 1 with a null array is refused in
    // the next test.
    ASSERT_TRUE(win::ReportEventA(source, c.type, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(records_.back().syslog_priority, c.priority) << c.type;
  }
  win::DeregisterEventSource(source);
}
#endif

TEST_F(EventLogTest, BadArgumentsFailWithTheirWin32Errors) {
  // A null server name or "." means this machine; another machine's name is refused.
  EXPECT_EQ(win::RegisterEventSourceA("\\\\elsewhere", "Log File"), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::RegisterEventSourceA(nullptr, ""), nullptr);

  win::HANDLE source = win::RegisterEventSourceA(nullptr, "Log File");
  EXPECT_FALSE(
      win::ReportEventA(source, win::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(win::DeregisterEventSource(source));
  // The handle is gone once deregistered.
  EXPECT_FALSE(
      win::ReportEventA(source, win::EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::DeregisterEventSource(source));
  // Neither the report without its strings nor the one on the closed handle got as far as the
  // observer.
  EXPECT_TRUE(records_.empty());
}

// Syslog on Linux, the Application log on Windows.
TEST(EventLogSyslogTest, WithoutAnObserverEventsGoToSyslog) {
  // This is a plain TEST, not one on the fixture, so no observer stands between the report and the
  // log.
  win::HANDLE source = win::RegisterEventSourceA(nullptr, "lumivox-test");
  const char* strings[] = {"platform event log test", "second string"};
  EXPECT_TRUE(win::ReportEventA(source, win::EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 2, 0,
                                strings, nullptr));
  EXPECT_TRUE(win::DeregisterEventSource(source));
}

}  // namespace
