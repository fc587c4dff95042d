/*
 * Tests the log writer from its string helpers up to several processes sharing one file. The first
 * tests compare semaphore names and formatted lines as plain strings. The LogFileTest cases then
 * open a record on a file in a fresh scratch directory, write through it, close it, and check
 * return values, file contents and event log reports. A semaphore named after the log path ties
 * the writers of one file together, so some tests hold it, or occupy its name, to force the
 * failure paths.
 */
#include "shared/diag/log_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/eventlog/event_log.h"
#include "platform/kernel/kernel_objects.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds the name with the library's own function, so a test that creates an object under it meets
// the same kernel object the log writer uses.
std::string SemaphoreName(const std::string& path) {
  char name[kLogNameSize];
  BuildLogSemaphoreName(path.c_str(), name, sizeof name);
  return name;
}

// The suffix goes on before the cut: 255 path characters plus the six of "LogSem" make 261, so the
// last two fall off and "LogS" remains. A path of 300 characters loses the suffix entirely. Each
// backslash becomes one hash, while forward slashes and spaces stay.
TEST(LogSemaphoreNameTest, IsThePathWithSuffixCutTo259WithBackslashesAsHashes) {
  std::string long_path(300, 'p');
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"debug.log", "debug.logLogSem"},
      {"C:\\Logs\\a b.log", "C:#Logs#a b.logLogSem"},
      {"/var/log/x\\\\y.log", "/var/log/x##y.logLogSem"},
      {std::string(255, 'p'), std::string(255, 'p') + "LogS"},
      {long_path, std::string(259, 'p')},
  };
  for (const Case& c : cases) EXPECT_EQ(SemaphoreName(c.path), c.name) << c.path.substr(0, 20);
}

// Fills just the two fields the layout cases vary and zeroes the rest, so FormatLogLine can be
// tested with no file or semaphore open.
LogFileRecord Record(const char* application, unsigned long time_stamp) {
  LogFileRecord record{};
  std::snprintf(record.applicationName, sizeof record.applicationName, "%s", application);
  record.timeStamp = static_cast<win::DWORD>(time_stamp);
  return record;
}

// Name and tag are each padded to 12 characters and followed by a space, so "App" takes 13
// columns. A tag of 13 characters is not cut and pushes the text along. An empty name and an empty
// or null tag take no column. Of the stamp values 0, 1 and 2, just 1 prints the time.
TEST(LogLineTest, LaysOutStampNameTagAndTextAndAlwaysEndsWithCrLf) {
  // The third field is the day of the week and the fourth the day of the month; the weekday does
  // not appear in the line.
  const win::SYSTEMTIME when{1999, 2, 1, 1, 9, 5, 3, 7};
  struct Case {
    const char* application;
    unsigned long time_stamp;
    const char* tag;
    const char* text;
    std::string line;
  } cases[] = {
      {"", 1, nullptr, nullptr, "1999/02/01 09:05:03.007  \r\n"},
      {"", 2, "", "", "\r\n"},
      {"", 0, nullptr, "text", "text\r\n"},
      {"App", 0, "ERROR", "disk", "App          ERROR        disk\r\n"},
      {"TwelveChars!", 0, "ThirteenChars", "x", "TwelveChars! ThirteenChars x\r\n"},
      {"Receiver", 1, "", "up", "1999/02/01 09:05:03.007  Receiver     up\r\n"},
  };
  for (const Case& c : cases) {
    LogFileRecord record = Record(c.application, c.time_stamp);
    char line[kLogLineBufferSize];
    // The string compared below is cut at the returned length, so a wrong length fails the case
    // even if the buffer's text is right.
    int length = FormatLogLine(record, when, c.tag, c.text, line, sizeof line);
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(length)), c.line) << c.line;
  }
}

// The final "t" before the line end shows that the text gives way to make room for CR LF, which
// keeps the next writer's line from joining this one.
TEST(LogLineTest, ALineTooLongForTheBufferIsCutAndStillEndsWithCrLf) {
  LogFileRecord record = Record("App", 1);
  std::string text(5000, 't');
  char line[kLogLineBufferSize];
  int length = FormatLogLine(record, win::SYSTEMTIME{2000, 1, 0, 1, 0, 0, 0, 0}, "TAG",
                             text.c_str(), line, sizeof line);
  EXPECT_EQ(length, kLogLineBufferSize - 1);
  EXPECT_EQ(std::string(line + length - 3), "t\r\n");
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The ASSERTs leave only this lambda, so an unexpected record fails the test and is not added
    // to reports_.
    platform::SetEventLogObserverForTesting([this](const platform::EventLogRecord& record) {
      ASSERT_EQ(record.source, "Log File");
      ASSERT_EQ(record.type, win::EVENTLOG_ERROR_TYPE);
      ASSERT_EQ(record.strings.size(), 1u);
      reports_.push_back(record.strings[0]);
    });
    dir_ = lvtest::ScratchDir() + "/logs";
    // No log of an earlier test of the binary is left for this one to find.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ + "/app.log";
  }
  // The observer captured this fixture's address, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { platform::SetEventLogObserverForTesting(nullptr); }

  std::string dir_;
  std::string path_;
  // Message texts in the order they were reported; tests check both their number and their
  // positions.
  std::vector<std::string> reports_;
};

TEST_F(LogFileTest, AnEmptyNameCreatesAnEmptyDebugLogInTheCurrentDirectory) {
  // The default name is relative, so the process moves to the scratch directory to make the file
  // land where the checks look.
  fs::current_path(dir_);
  LogFileRecord* record = OpenLogFile("", "App", 1000, kLogToFile, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->filePath, "debug.log");
  EXPECT_TRUE(fs::exists(dir_ + "/debug.log"));
  EXPECT_EQ(fs::file_size(dir_ + "/debug.log"), 0u);
  // Opening never creates a semaphore, so success proves OpenLogFile made it, named from the
  // relative path as stored in the record.
  win::HANDLE semaphore = win::OpenSemaphoreA(win::SEMAPHORE_ALL_ACCESS, 0, "debug.logLogSem");
  EXPECT_NE(semaphore, nullptr);
  win::CloseHandle(semaphore);
  CloseLogFile(record);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LogFileTest, LinesFollowOneAnotherAndAnExistingFileIsKept) {
  std::ofstream(path_, std::ios::binary) << "kept\r\n";
  win::SYSTEMTIME start{1999, 2, 1, 1, 9, 5, 3, 7};
  platform::FakeClock::Install(start);
  LogFileRecord* record = OpenLogFile(path_.c_str(), "App", 1000, kLogToFile, 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(WriteLogLine(record, "TAG", "one"), 1u);
  // 1001 ms carries into the seconds: 03.007 becomes 04.008 in the second line, which shows that
  // the time is taken for each line and not once at opening.
  platform::FakeClock::Advance(1001);
  EXPECT_EQ(WriteLogLine(record, nullptr, "two"), 1u);
  CloseLogFile(record);
  platform::FakeClock::Uninstall();
  EXPECT_EQ(lvtest::FileContents(path_),
            "kept\r\n"
            "1999/02/01 09:05:03.007  App          TAG          one\r\n"
            "1999/02/01 09:05:04.008  App          two\r\n");
}

TEST_F(LogFileTest, StandardOutputAloneNeverTouchesTheFileAndNoFlagsWriteNothing) {
  LogFileRecord* printing = OpenLogFile(path_.c_str(), "App", 0, kLogToStandardOutput, 0);
  // Both records use one path and therefore one semaphore name.
  LogFileRecord* silent = OpenLogFile(path_.c_str(), "App", 0, 0, 0);
  ASSERT_NE(printing, nullptr);
  ASSERT_NE(silent, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(WriteLogLine(printing, "", "shown"), 1u);
  EXPECT_EQ(WriteLogLine(silent, "", "hidden"), 1u);
  // Another writer holds the semaphore: the line is still printed, and still counts as handled.
  ASSERT_EQ(win::WaitForSingleObject(printing->semaphore, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(WriteLogLine(printing, "", "again"), 1u);
  win::ReleaseSemaphore(printing->semaphore, 1, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "App          shown\r\nApp          again\r\n");
  EXPECT_FALSE(fs::exists(path_));
  CloseLogFile(printing);
  CloseLogFile(silent);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(LogFileTest, ALineIsLostAndReportedWhenTheSemaphoreStaysTaken) {
  LogFileRecord* record = OpenLogFile(path_.c_str(), "App", 50, kLogToFile, 0);
  ASSERT_NE(record, nullptr);
  // The name already exists, so this returns a handle to the record's semaphore and ignores the
  // initial count given here. Waiting on it takes the count that WriteLogLine needs.
  win::HANDLE other = win::CreateSemaphoreA(nullptr, 1, 1, SemaphoreName(path_).c_str());
  ASSERT_EQ(win::WaitForSingleObject(other, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(WriteLogLine(record, "", "lost"), 0u);
  ASSERT_EQ(reports_.size(), 1u);
  // A semaphore that stays taken is reported with the same text as a file that cannot be opened.
  EXPECT_EQ(reports_[0], "Could not open log file: " + path_ + " from application name: App");
  win::ReleaseSemaphore(other, 1, nullptr);
  // The record stays usable after a lost line, and the file holding just "kept" shows that the
  // lost one was not queued.
  EXPECT_EQ(WriteLogLine(record, "", "kept"), 1u);
  EXPECT_EQ(lvtest::FileContents(path_), "App          kept\r\n");
  win::CloseHandle(other);
  CloseLogFile(record);
}

// This needs the file to be opened by its path for each line; a handle kept from the first write
// would not bring the deleted file back. The null application name leaves the name column out.
TEST_F(LogFileTest, AFileDeletedWhileOpenIsCreatedAgainByTheNextLine) {
  LogFileRecord* record = OpenLogFile(path_.c_str(), nullptr, 1000, kLogToFile, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(WriteLogLine(record, "", "first"), 1u);
  fs::remove(path_);
  EXPECT_EQ(WriteLogLine(record, "", "second"), 1u);
  EXPECT_EQ(lvtest::FileContents(path_), "second\r\n");
  CloseLogFile(record);
}

TEST_F(LogFileTest, FailuresOfTheWriterGoToTheEventLog) {
  std::string unreachable = dir_ + "/missing/app.log";
  EXPECT_EQ(OpenLogFile(unreachable.c_str(), "App", 1000, kLogToFile, 0), nullptr);
  // Without output to the file the file is not needed, so nothing fails.
  LogFileRecord* printing = OpenLogFile(unreachable.c_str(), "App", 1000, 0, 0);
  EXPECT_NE(printing, nullptr);
  CloseLogFile(printing);

  // The semaphore's name already belongs to an object of another kind.
  std::string taken = dir_ + "/taken.log";
  // Named kernel objects of different kinds share one namespace, so a mutex under this name makes
  // the semaphore's creation fail.
  win::HANDLE mutex = win::CreateMutexA(nullptr, 0, SemaphoreName(taken).c_str());
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(OpenLogFile(taken.c_str(), "App", 1000, kLogToFile, 0), nullptr);
  // No file appears because the semaphore has to be obtained before the file is created.
  EXPECT_FALSE(fs::exists(taken));
  win::CloseHandle(mutex);

  // A file that cannot be opened for writing.
  LogFileRecord* record = OpenLogFile(path_.c_str(), "App", 1000, kLogToFile, 0);
  ASSERT_NE(record, nullptr);
  fs::remove(path_);
  // A directory at the log's path makes opening it for writing fail.
  fs::create_directory(path_);
  EXPECT_EQ(WriteLogLine(record, "", "x"), 0u);
  CloseLogFile(record);

  // One report for each of the three failures; opening without output flags added none.
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[0],
            "Could not create log file: " + unreachable + " from application name: App");
  EXPECT_EQ(reports_[1], "Could not create semaphore: " + SemaphoreName(taken));
  EXPECT_EQ(reports_[2], "Could not open log file: " + path_ + " from application name: App");

  EXPECT_EQ(WriteLogLine(nullptr, "", "x"), 0u);
  CloseLogFile(nullptr);
}

// Four processes append to one file at once: the semaphore must keep every line whole and none may
// be lost, which also needs the file's creation not to empty a file another writer already wrote.
TEST_F(LogFileTest, FourProcessesLoseNoLineAndTearNone) {
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  std::string helper = lvtest::TestBinaryDir() + "/diag_log_writer";
  std::vector<lvtest::ChildProcess> children;
  // Start all the writers before waiting for any, or they would run one after another and never
  // compete.
  for (int w = 0; w < kWriters; ++w) {
    children.emplace_back(std::vector<std::string>{helper, path_, "writer" + std::to_string(w),
                                                   std::to_string(kLines)});
  }
  for (lvtest::ChildProcess& child : children) {
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0);
  }

  std::istringstream lines(lvtest::FileContents(path_));
  std::map<std::string, int> next_line;
  std::string line;
  int total = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    // getline removes the line feed, so a whole line still ends with the carriage return.
    ASSERT_EQ(line.back(), '\r') << line;
    char writer[32];
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%31s line %d", writer, &number), 2) << line;
    // A writer's expected number starts at 0, the map's default. Lines of different writers may
    // mix freely, but each writer's own must count up without a gap.
    EXPECT_EQ(next_line[writer], number) << line;  // in order, none missing
    next_line[writer] = number + 1;
    ++total;
  }
  EXPECT_EQ(total, kWriters * kLines);
  // A writer whose last lines are missing shows no gap above, so its final count is checked too.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next_line["writer" + std::to_string(w)], kLines);
}

}  // namespace
