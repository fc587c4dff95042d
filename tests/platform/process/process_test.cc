/*
 * Drives the process calls against real children, mostly the helper program installed beside the
 * tests. Started wraps one CreateProcessA call and owns the two handles it returns; tests then
 * wait, terminate or open by id, and compare exit codes and last errors. Leftovers are looked for
 * in /proc: ended children not yet reaped, and descriptors still open in this process.
 */
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A started program; closes what it was given.
class Started {
 public:
  // Takes the command line by value because CreateProcessA wants a writable buffer.
  explicit Started(std::string command_line, const char* directory = nullptr) {
    startup_.cb = sizeof startup_;
    ok_ = win::CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, win::FALSE,
                              win::NORMAL_PRIORITY_CLASS, nullptr, directory, &startup_, &info_);
    // Read straight after the call, before another one can change it; it has a meaning only when
    // ok() is false.
    error_ = win::GetLastError();
  }
  ~Started() { Close(); }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Clears the handles, so the destructor does nothing after an explicit Close. The process id in
  // info_ stays readable.
  void Close() {
    if (info_.hProcess != nullptr) win::CloseHandle(info_.hProcess);
    if (info_.hThread != nullptr) win::CloseHandle(info_.hThread);
    info_.hProcess = info_.hThread = nullptr;
  }

  bool ok() const { return ok_ != win::FALSE; }
  win::DWORD error() const { return error_; }
  const win::PROCESS_INFORMATION& info() const { return info_; }

  win::DWORD WaitForExitCode() const {
    // EXPECT and not ASSERT, since an ASSERT can return only from a void function.
    EXPECT_EQ(win::WaitForSingleObject(info_.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
    // A code no test here expects, so a call that fails to fill it in shows up in the comparison.
    win::DWORD code = 0xDEADBEEF;
    EXPECT_TRUE(win::GetExitCodeProcess(info_.hProcess, &code));
    return code;
  }

 private:
  win::STARTUPINFOA startup_{};
  win::PROCESS_INFORMATION info_{};
  win::BOOL ok_ = win::FALSE;
  win::DWORD error_ = 0;
};

// The ids of our children that have ended and not been reaped.
std::vector<pid_t> ZombieChildren() {
  std::vector<pid_t> zombies;
  DIR* proc = opendir("/proc");
  while (dirent* entry = readdir(proc)) {
    // Only entries with a numeric name are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // The process may have gone between the listing and this read.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold blanks or a ")", so parsing
    // starts two characters after the last one: "12 (a b) Z 7" leaves "Z 7", the state and the
    // parent's id.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid() && state == "Z") zombies.push_back(atoi(entry->d_name));
  }
  closedir(proc);
  return zombies;
}

// Reaping runs on its own thread, so the test gives it time rather than a fixed moment; the bound
// only turns a hang into a failure.
bool NoZombieChildrenWithin(std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!ZombieChildren().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Keeps empty lines, so an empty argument in a report can be seen. A missing file gives an empty
// list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ProcessTest, ExitCodeIsTheStatusOrOneHundredTwentyEightPlusTheSignal) {
  struct Case {
    const char* arguments;
    win::DWORD exit_code;
  };
  // A signal counts as 128 plus its number: 15 gives 143, 9 gives 137 and 6 gives 134.
  const Case cases[] = {
      {"exit 0", 0},      {"exit 3", 3},     {"exit 255", 255},
      {"signal 15", 143}, {"signal 9", 137}, {"signal 6", 134},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The bare lower-case name must lead to ProcHelper.exe beside the tests.
    Started process(std::string("prochelper ") + c.arguments);
    ASSERT_TRUE(process.ok()) << process.error();
    EXPECT_EQ(process.WaitForExitCode(), c.exit_code);
  }
}

TEST(ProcessTest, RunningProcessIsStillActiveUntilTerminated) {
  Started process("ProcHelper.exe wait");
  ASSERT_TRUE(process.ok()) << process.error();
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeProcess(process.info().hProcess, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  // A wait of 0 only polls, while the 20 ms one below has to run into its time-out; both must
  // leave the process running.
  EXPECT_EQ(win::WaitForSingleObject(process.info().hProcess, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForSingleObject(process.info().hProcess, 20), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForSingleObject(process.info().hThread, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::GetProcessId(process.info().hProcess), process.info().dwProcessId);

  // 42 is passed on as the exit code itself, unlike the 128-based codes of a child that ends by a
  // signal.
  ASSERT_TRUE(win::TerminateProcess(process.info().hProcess, 42));
  EXPECT_EQ(process.WaitForExitCode(), 42u);
  // The thread handle ends with the process, and it is no process handle.
  EXPECT_EQ(win::WaitForSingleObject(process.info().hThread, win::INFINITE), win::WAIT_OBJECT_0);
  // The thread handle can be waited on, but it must be refused where a process handle is needed.
  EXPECT_FALSE(win::GetExitCodeProcess(process.info().hThread, &code));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  // An ended process cannot be terminated again, and keeps its code.
  EXPECT_FALSE(win::TerminateProcess(process.info().hProcess, 7));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(process.WaitForExitCode(), 42u);
}

TEST(ProcessTest, ArgumentsAndWorkingDirectoryReachTheChild) {
  const std::string dir = lvtest::ScratchDir() + "/Work Dir";
  fs::create_directories(dir);
  const std::string report = lvtest::ScratchDir() + "/report.txt";
  // The working directory is given the Windows way: backslashes and another case.
  std::string windows_dir = lvtest::ScratchDir() + "\\work dir";
  // Without the C++ escapes the tail reads "two words" a\"b "" /STOP: quotes keep a blank inside
  // one argument, a backslash before a quote makes it literal, and an empty pair is an empty
  // argument.
  Started process("prochelper report \"" + report + "\" \"two words\" a\\\"b \"\" /STOP",
                  windows_dir.c_str());
  ASSERT_TRUE(process.ok()) << process.error();
  ASSERT_EQ(process.WaitForExitCode(), 0u);
  // The helper writes its working directory first. The expected path is made canonical because
  // getcwd reports one without symbolic links.
  std::vector<std::string> expected{fs::canonical(dir).string(), "two words", "a\"b", "", "/STOP"};
  EXPECT_EQ(ReadLines(report), expected);
}

TEST(ProcessTest, UnquotedProgramPathMayHoldBlanks) {
  // A setup program below an installation directory with a blank in its name, started by its
  // lower-cased, unquoted path.
  const std::string dir = lvtest::ScratchDir() + "/Lumivox Receiver/WC200";
  fs::create_directories(dir);
  // The helper under another name: whichever program starts must understand "exit 4".
  fs::copy_file(lvtest::TestBinaryDir() + "/ProcHelper.exe", dir + "/mcstup32.exe");
  // The blank inside "lumivox receiver" must not end the program path, while the one after ".exe"
  // must. Exit code 4 shows that the split fell in the right place.
  Started process(lvtest::ScratchDir() + "/lumivox receiver\\wc200\\mcstup32.exe exit 4");
  ASSERT_TRUE(process.ok()) << process.error();
  EXPECT_EQ(process.WaitForExitCode(), 4u);
}

TEST(ProcessTest, AnEnvironmentBlockReplacesOurs) {
  const std::string report = lvtest::ScratchDir() + "/environment.txt";
  const std::string helper = lvtest::TestBinaryDir() + "/ProcHelper.exe";
  std::string command_line = "prochelper getenv " + report + " LV_PROBE LV_OTHER PATH";
  // Each entry ends with a zero, and the literal's own final zero closes the block. The second
  // value holds a "=", so only the first one in an entry separates name and value.
  static const char kBlock[] = "LV_PROBE=here\0LV_OTHER=a=b\0";
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  ASSERT_TRUE(win::CreateProcessA(helper.c_str(), command_line.data(), nullptr, nullptr, win::FALSE,
                                  0, const_cast<char*>(kBlock), nullptr, &startup, &info));
  EXPECT_EQ(win::WaitForSingleObject(info.hProcess, 60000), win::WAIT_OBJECT_0);
  win::CloseHandle(info.hProcess);
  win::CloseHandle(info.hThread);
  // PATH was not in the block, so "<unset>" shows that the block replaces the environment and is
  // not added to it.
  EXPECT_EQ(ReadLines(report), (std::vector<std::string>{"here", "a=b", "<unset>"}));
}

TEST(ProcessTest, ApplicationNameIsTheProgramAndItsOwnCommandLine) {
  const std::string helper = lvtest::TestBinaryDir() + "/ProcHelper.exe";
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  // No command line: the program runs without arguments, which the helper answers with 100.
  ASSERT_TRUE(win::CreateProcessA(helper.c_str(), nullptr, nullptr, nullptr, win::FALSE, 0, nullptr,
                                  nullptr, &startup, &info));
  // The code is read only after the end; until then it would be STILL_ACTIVE.
  ASSERT_EQ(win::WaitForSingleObject(info.hProcess, win::INFINITE), win::WAIT_OBJECT_0);
  win::DWORD code = 0;
  EXPECT_TRUE(win::GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 100u);
  win::CloseHandle(info.hProcess);
  win::CloseHandle(info.hThread);
}

TEST(ProcessTest, FailedStartsReportTheReason) {
  const std::string scratch = lvtest::ScratchDir();
  // Created without execute permission, which is the reason the start is refused. The temporary
  // stream closes at the end of the statement, so the file is complete before it is used.
  std::ofstream(scratch + "/notexec.exe") << "data";
  std::ofstream(scratch + "/garbage.exe") << "this is not a program\n";
  // Executable by its mode, so that only the content can make the start fail.
  chmod((scratch + "/garbage.exe").c_str(), 0755);
  struct Case {
    std::string command_line;
    const char* directory;
    win::DWORD error;
  };
  // Each line breaks one thing: the name, the folder of the program, the working directory, the
  // permission, the format, and last the command line itself.
  const Case cases[] = {
      {"no-such-program-anywhere", nullptr, win::ERROR_FILE_NOT_FOUND},
      {scratch + "/no-such-dir/prog.exe", nullptr, win::ERROR_PATH_NOT_FOUND},
      {"prochelper exit 0", "/no/such/directory", win::ERROR_DIRECTORY},
      {scratch + "/notexec.exe", nullptr, win::ERROR_ACCESS_DENIED},
      {scratch + "/garbage.exe", nullptr, win::ERROR_BAD_EXE_FORMAT},
      {"", nullptr, win::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command_line);
    Started process(c.command_line, c.directory);
    EXPECT_FALSE(process.ok());
    EXPECT_EQ(process.error(), c.error);
    // A null handle also means that the destructor of Started has nothing to close.
    EXPECT_EQ(process.info().hProcess, nullptr);
  }
}

TEST(ProcessTest, ProgramsNobodyKeepsAreReaped) {
  for (int i = 0; i < 5; ++i) {
    // The handles are closed at the end of each pass, perhaps while the child still runs, and
    // nobody here waits for it; the reaping has to happen without the test's help.
    Started process("prochelper exit " + std::to_string(i));
    ASSERT_TRUE(process.ok()) << process.error();
  }
  EXPECT_TRUE(NoZombieChildrenWithin(std::chrono::seconds(30)));
}

TEST(ProcessTest, KeptHandleLearnsTheCodeOfAReapedChild) {
  Started process("prochelper exit 7");
  ASSERT_TRUE(process.ok()) << process.error();
  // Once the child is reaped the system no longer has its status, so the code read below must have
  // been kept for the open handle.
  EXPECT_TRUE(NoZombieChildrenWithin(std::chrono::seconds(30)));
  EXPECT_EQ(process.WaitForExitCode(), 7u);
}

TEST(ProcessTest, OpenProcessOfOurChildSharesItsEnd) {
  Started process("prochelper wait");
  ASSERT_TRUE(process.ok()) << process.error();
  win::HANDLE opened =
      win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, process.info().dwProcessId);
  ASSERT_NE(opened, nullptr);
  // The first handles go while the process runs; the opened one must keep working without them.
  process.Close();
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  ASSERT_TRUE(win::TerminateProcess(opened, 9));
  EXPECT_EQ(win::WaitForSingleObject(opened, win::INFINITE), win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 9u);
  win::CloseHandle(opened);
}

// Covers a process that CreateProcessA did not start: its end and exit code must be readable
// through a handle, while its status stays there for the real parent to collect.
TEST(ProcessTest, OpenProcessOfAProcessNotStartedHere) {
  // A child made by fork is not ours to reap: the test collects it itself, after the handle has
  // read its status.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  lvtest::ChildProcess child = lvtest::ChildProcess::Fork([&] {
    // The child drops its own copy of the write end; otherwise its read would not see the end of
    // file after the test closes the other.
    close(gate[1]);
    char byte;
    // Holds the child until the write end is closed, so the checks for a running process do not
    // depend on timing.
    while (read(gate[0], &byte, 1) > 0) {
    }
    return 5;
  });
  ASSERT_TRUE(child.Started());
  const pid_t pid = child.pid();
  close(gate[0]);
  win::HANDLE opened = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, static_cast<win::DWORD>(pid));
  ASSERT_NE(opened, nullptr);
  win::DWORD code = 0;
  ASSERT_TRUE(win::GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  EXPECT_EQ(win::WaitForSingleObject(opened, 0), win::WAIT_TIMEOUT);
  // Closes the last write end: the child's read returns 0 and it ends with 5.
  close(gate[1]);
  EXPECT_EQ(win::WaitForSingleObject(opened, win::INFINITE), win::WAIT_OBJECT_0);
  ASSERT_TRUE(win::GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 5u);
  win::CloseHandle(opened);
  // Still gets 5, which shows that waiting through the handle did not reap the child.
  EXPECT_EQ(child.Wait(), 5);
}

// The listing itself needs a descriptor and counts it too; as it does so on every call, comparing
// two counts is not disturbed.
std::size_t OpenDescriptorCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(ProcessTest, ClosedHandlesOfARunningProcessKeepNothingOpen) {
  // Our parent outlives the test; opening it again and again must not pile up descriptors.
  const win::DWORD parent = static_cast<win::DWORD>(getppid());
  // Done once before counting, so that what the first open sets up for good is already in
  // `before`.
  win::CloseHandle(win::OpenProcess(win::SYNCHRONIZE, win::FALSE, parent));  // starts the reaper
  const std::size_t before = OpenDescriptorCount();
  for (int i = 0; i < 100; ++i) {
    win::HANDLE opened = win::OpenProcess(win::SYNCHRONIZE, win::FALSE, parent);
    ASSERT_NE(opened, nullptr);
    // The parent is still running, so each handle is closed on a process that has not ended.
    EXPECT_EQ(win::WaitForSingleObject(opened, 0), win::WAIT_TIMEOUT);
    win::CloseHandle(opened);
  }
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(ProcessTest, OpenProcessOfNoProcessFails) {
  EXPECT_EQ(win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // Far above the largest process id Linux gives out, so no process can have it.
  EXPECT_EQ(win::OpenProcess(win::PROCESS_ALL_ACCESS, win::FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

TEST(ProcessTest, WaitAnyMixesProcessesAndEvents) {
  win::HANDLE event = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  Started running("prochelper wait");
  ASSERT_TRUE(running.ok()) << running.error();
  // The event has index 0 and the process index 1, which the results below depend on.
  win::HANDLE both[] = {event, running.info().hProcess};
  EXPECT_EQ(win::WaitForMultipleObjects(2, both, win::FALSE, 0), win::WAIT_TIMEOUT);

  // The process ending wakes a waiter that sleeps on both.
  std::thread terminator([&] { win::TerminateProcess(running.info().hProcess, 1); });
  EXPECT_EQ(win::WaitForMultipleObjects(2, both, win::FALSE, win::INFINITE),
            win::WAIT_OBJECT_0 + 1);
  terminator.join();
  // With both signalled the lowest index wins.
  ASSERT_TRUE(win::SetEvent(event));
  EXPECT_EQ(win::WaitForMultipleObjects(2, both, win::FALSE, win::INFINITE), win::WAIT_OBJECT_0);
  win::CloseHandle(event);
}

TEST(ProcessTest, ProcessCallsRefuseOtherHandles) {
  win::HANDLE event = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  win::DWORD code = 0;
  // The handle is live but of the wrong kind; after the close below, the same error must come for
  // a handle that is no longer open.
  EXPECT_FALSE(win::GetExitCodeProcess(event, &code));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::TerminateProcess(event, 1));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(event);
  EXPECT_FALSE(win::GetExitCodeProcess(event, &code));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

}  // namespace
