// --help and --version of every program of the package, run as a user runs them: without a
// display, with a runtime directory, registry and data folders that do not exist. Each answers on
// standard output alone with exit status 0 and makes none of them, so it neither started its work
// nor got far enough to touch what its work needs.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

struct ProgramCase {
  const char* label;
  const char* path;  // below build/bin
  const char* name;  // as its usage and version line name it
};

const ProgramCase kPrograms[] = {
    {"Controller", "lumivox-tray", "lumivox-tray"},
    {"Ctl", "lumivoxctl", "lumivoxctl"},
    {"Reg", "lumivox-reg", "lumivox-reg"},
    {"Ui", "lumivox-ui", "lumivox-ui"},
    {"Objects", "lumivox-objects", "lumivox-objects"},
    {"Receiver", "LvoxRcvr.exe", "LvoxRcvr.exe"},
    {"QualityMeter", "Quality.exe", "Quality.exe"},
    {"Upgrade", "Upgrade.exe", "Upgrade.exe"},
    {"LaunchLog", "LaunchLog.exe", "LaunchLog.exe"},
    {"NabtsSetup32", "WC200/mcstup32.exe", "mcstup32.exe"},
    {"NabtsSetup16", "WC200/mcstup16.exe", "mcstup16.exe"},
    {"CasSetup", "ICASTDCD/setupcas.exe", "setupcas.exe"},
    {"Broadcaster", "lumivox-broadcast", "lumivox-broadcast"},
};

struct OptionCase {
  const char* label;
  std::vector<std::string> args;
  bool wants_version;  // else the usage
};

struct StandardOptionCase {
  ProgramCase program;
  OptionCase option;
};

std::vector<StandardOptionCase> AllCases() {
  const OptionCase options[] = {{"Help", {"--help"}, false},
                                {"Version", {"--version"}, true},
                                // The arguments after it are not read: the answer comes first.
                                {"HelpBeforeACommand", {"--help", "STOP"}, false}};
  std::vector<StandardOptionCase> cases;
  for (const ProgramCase& program : kPrograms) {
    for (const OptionCase& option : options) cases.push_back({program, option});
  }
  // reg.exe's own spellings of its usage.
  cases.push_back({kPrograms[2], {"SlashQuestionMark", {"/?"}, false}});
  cases.push_back({kPrograms[2], {"SlashQuestionMarkAfterTheVerb", {"query", "/?"}, false}});
  return cases;
}

class StandardOptionTest : public testing::TestWithParam<StandardOptionCase> {};

TEST_P(StandardOptionTest, AnswersOnStandardOutputAloneAndTouchesNothing) {
  const StandardOptionCase& c = GetParam();
  const std::string untouched = lvtest::ScratchDir() + "/untouched";
  const std::vector<std::string> absent = {untouched + "/runtime", untouched + "/registry.sqlite",
                                           untouched + "/config", untouched + "/data"};
  const std::string out = lvtest::ScratchDir() + "/out.txt";
  const std::string err = lvtest::ScratchDir() + "/err.txt";
  const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(err_fd, 0);
  lvtest::ChildOptions options;
  options.env = {"LUMIVOX_RUNTIME_DIR=" + absent[0],
                 "LUMIVOX_REGISTRY=" + absent[1],
                 "XDG_CONFIG_HOME=" + absent[2],
                 "XDG_DATA_HOME=" + absent[3],
                 "DISPLAY",
                 "WAYLAND_DISPLAY",
                 "LUMIVOX_UI"};
  options.output_file = out;
  options.stderr_fd = err_fd;
  options.no_input = true;
  std::vector<std::string> argv{lvtest::ProgramDir() + "/" + c.program.path};
  argv.insert(argv.end(), c.option.args.begin(), c.option.args.end());
  const int status = lvtest::ChildProcess(argv, options).Wait();
  close(err_fd);

  EXPECT_EQ(status, 0);
  const std::string printed = lvtest::FileContents(out);
  if (c.option.wants_version) {
    EXPECT_EQ(printed, std::string(c.program.name) + " (lumivox) " LV_EXPECTED_VERSION "\n");
  } else {
    EXPECT_EQ(printed.rfind("Usage: ", 0) == 0 || printed.rfind("usage: ", 0) == 0, true)
        << printed;
    EXPECT_NE(printed.find(c.program.name), std::string::npos) << printed;
    EXPECT_NE(printed.find("--version"), std::string::npos) << "the usage tells of --version";
  }
  EXPECT_EQ(lvtest::FileContents(err), "");
  for (const std::string& path : absent) EXPECT_FALSE(fs::exists(path)) << path << " was made";
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardOptionTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<StandardOptionCase>& info) {
                           return std::string(info.param.program.label) + info.param.option.label;
                         });

}  // namespace
