// Quality.exe: the command lines it reads and refuses, and its window showing the live figures of
// the real LvoxRcvr.exe on the headless backend.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel_objects.h"
#include "platform/process/process.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_testing.h"
#include "sim/quality/quality_command_line.h"
#include "tests/sim/receiver_process.h"
#include "tests/support/test_support.h"

namespace {

using platform::ui::HeadlessClient;

// The receiver's and the meter's paces, fast; set before anything reads the clock.
const bool kTimeScaled = setenv("LUMIVOX_TIME_SCALE", lvtest::TestTimeScale(), 1) == 0;

struct LineCase {
  const char* name;
  std::vector<std::string> arguments;
  bool read;
  std::uint32_t channel;
  const char* transport;  // when read; else a part of the reason
};

// GoogleTest finds this overload by the argument's type and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class QualityCommandLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(QualityCommandLineTest, ReadsBothSwitchesOrSaysWhatIsWrong) {
  const LineCase& c = GetParam();
  lvsim::QualityOptions options;
  std::string error;
  // Ends the test on a wrong verdict, because the checks below read either options or error,
  // depending on the verdict expected.
  ASSERT_EQ(lvsim::ParseQualityCommandLine(c.arguments, &options, &error), c.read) << error;
  if (c.read) {
    EXPECT_EQ(options.data_channel, c.channel);
    EXPECT_EQ(options.transport_library, c.transport);
  } else {
    EXPECT_NE(error.find(c.transport), std::string::npos) << error;
  }
}

// The edges: 4294967295 is the largest 32-bit channel and is read, one more is refused. The switch
// letters may be upper or lower case, while the value keeps its case. An empty transport name
// passes, an empty channel does not. The case names become parts of the test names, so they must
// be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Lines, QualityCommandLineTest,
    testing::Values(
        LineCase{"AsTheControllerBuildsIt", {"-d3", "-tnabtsd32.dll"}, true, 3, "nabtsd32.dll"},
        LineCase{"UpperCaseSwitches", {"-D12", "-TTRANSCAS.DLL"}, true, 12, "TRANSCAS.DLL"},
        LineCase{"EitherOrder", {"-tx.dll", "-d0"}, true, 0, "x.dll"},
        LineCase{"EmptyTransportName", {"-d4294967295", "-t"}, true, 4294967295u, ""},
        LineCase{"NothingAtAll", {}, false, 0, "no data channel"},
        LineCase{"NoTransport", {"-d3"}, false, 0, "no transport library"},
        LineCase{"ChannelNotANumber", {"-dthree", "-tx"}, false, 0, "not \"three\""},
        LineCase{"ChannelEmpty", {"-d", "-tx"}, false, 0, "not \"\""},
        LineCase{"ChannelNegative", {"-d-1", "-tx"}, false, 0, "not \"-1\""},
        LineCase{"ChannelTooLarge", {"-d4294967296", "-tx"}, false, 0, "not \"4294967296\""},
        LineCase{"ChannelTwice", {"-d1", "-d2", "-tx"}, false, 0, "given twice"},
        LineCase{"UnknownArgument", {"-d1", "-tx", "/extra"}, false, 0, "unknown argument"}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(QualityProgramTest, ALineItCannotReadEndsItWithAMessageAndCodeTwo) {
  // The shell joins standard error to standard output, because popen reads only the latter and the
  // message is to be compared wherever it was printed.
  std::string command = lvtest::ProgramDir() + "/Quality.exe -d3 -x 2>&1";
  FILE* program = popen(command.c_str(), "r");
  ASSERT_NE(program, nullptr);
  std::string output;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, program) != nullptr) output += chunk;
  // pclose returns a wait status, not the exit code; WIFEXITED must hold before WEXITSTATUS means
  // anything.
  int status = pclose(program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(output,
            "Quality.exe: unknown argument \"-x\"\n"
            "Usage: Quality.exe -D<data channel> -T<transport library>\n");
}

// The meter's window against a running receiver: its figures, then "not running" once the
// receiver has gone.
TEST(QualityProgramTest, TheWindowShowsTheReceiversLiveFigures) {
  ASSERT_TRUE(kTimeScaled);
  // Set before both programs start, since they take over this process's environment.
  setenv("LUMIVOX_UI", "headless", 1);
  lvtest::ReceiverProcess receiver;
  receiver.WriteSettings(
      "[Scan]\nAutoScan = 0\n[Counters]\nUpdateMs = 100\nBitErrorRate = 0.0005\n"
      "FilesReceivedPerUpdate = 2\nFilesLostPerUpdate = 1\n");
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(receiver.WaitUntilListening());

  // The quotes keep a path with blanks in one piece: with no program name given, CreateProcessA
  // takes the program from the start of this line.
  std::string line = "\"" + lvtest::ProgramDir() + "/Quality.exe\" -d7 -tnabtsd32.dll";
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION meter{};
  ASSERT_TRUE(win::CreateProcessA(nullptr, line.data(), nullptr, nullptr, win::FALSE, 0, nullptr,
                                  nullptr, &startup, &meter));
  std::optional<HeadlessClient> client;
  // The meter needs a moment to open its control socket, so connecting is retried every 10 ms for
  // up to 30 seconds.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!client && std::chrono::steady_clock::now() < until) {
    client = HeadlessClient::Connect(
        platform::ui::ControlSocketPathFor(static_cast<int>(meter.dwProcessId)));
    if (!client) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(client.has_value());
  // Reports a failed command and still hands back the reply. ASSERT_ cannot be used here, as it
  // needs a function that returns void.
  auto expect = [&](const std::string& command) {
    auto reply = client->Send(command);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.status;
    return reply;
  };
  expect("wait dialog 100 30000");
  expect("wait text 100 1003 \"receiving\" 30000");
  expect("wait text 100 1004 \"0.0005\"");
  auto dialog = expect("dialog 100");
  // Cuts out what stands between text=" and the quote that ends the line: 6 characters for the
  // opening, 1 for the closing. With text="7" at the end of the line, at + 6 is the digit and the
  // length is 8 - 7 = 1. No line or no text gives an empty string.
  auto text = [&](const HeadlessClient::Reply& reply, int id) {
    auto lines = HeadlessClient::Lines(reply, "control " + std::to_string(id) + " ");
    std::string control = lines.empty() ? "" : lines.front();
    std::size_t at = control.find("text=\"");
    return at == std::string::npos ? "" : control.substr(at + 6, control.size() - at - 7);
  };
  EXPECT_EQ(text(dialog, 1001), "7");
  EXPECT_EQ(text(dialog, 1002), "nabtsd32.dll");
  // The counters keep growing, and are read again: a later look shows more files.
  const std::string files = text(dialog, 1005);
  ASSERT_NE(files, "-");
  std::string later = files;
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (later == files && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    later = text(expect("dialog 100"), 1005);
  }
  // Compared as numbers, because as strings "10" would sort before "9". The check for "-" above
  // keeps std::stoul from throwing on it.
  EXPECT_GT(std::stoul(later), std::stoul(files));
  EXPECT_NE(text(expect("dialog 100"), 1006), "-");

  receiver.Kill();
  expect("wait text 100 1003 \"not running\" 30000");
  EXPECT_EQ(text(expect("dialog 100"), 1004), "-");
  client->Send("press 100 2");  // the reply may be lost with the program, which ends
  EXPECT_EQ(win::WaitForSingleObject(meter.hProcess, 30000), win::WAIT_OBJECT_0);
  // Read only after the wait, when the process has ended; 99 keeps a failed read from passing for
  // the 0 expected.
  win::DWORD code = 99;
  win::GetExitCodeProcess(meter.hProcess, &code);
  EXPECT_EQ(code, 0u);
  win::CloseHandle(meter.hProcess);
  win::CloseHandle(meter.hThread);
}

}  // namespace
