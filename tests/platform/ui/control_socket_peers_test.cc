// Programs of the framework side by side in one runtime directory, as the controller runs beside
// the quality meter and the setup programs it starts: the sockets that killed programs leave behind
// are swept, by the next program's start and by lumivox-ui, and lumivox-ui without --pid reaches
// the controller among the others.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime_dir.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "tests/receiver/receiver_test_support.h"
#include "tests/support/test_support.h"

namespace {

// A program started on the headless backend with a pipe as its standard input (ui_window_helper
// lives until it closes); killed when the test is done with it.
class HeadlessProgram {
 public:
  HeadlessProgram(const std::string& path, const std::vector<std::string>& args) {
    int to_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0) return;
    // What the programs print ("ready") is not the test's output.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      if (quiet >= 0) dup2(quiet, 1);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(to_child[0]);
    if (quiet >= 0) close(quiet);
    input_ = to_child[1];
  }
  ~HeadlessProgram() {
    Kill();
    if (input_ >= 0) close(input_);
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the program answers on its control socket (waiting for it at most 30 s).
  bool Answers() const {
    const std::string path = platform::ui::ControlSocketPathFor(pid_);
    return pid_ > 0 && lvtest::Eventually([&] {
             auto client = platform::ui::HeadlessClient::Connect(path);
             return client.has_value() && client->Send("ping").ok;
           });
  }

  // Ends the program as kill -KILL does: it removes nothing.
  void Kill() {
    if (pid_ <= 0 || killed_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    killed_ = true;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool killed_ = false;
};

std::string Helper() {
  return lvtest::TestBinaryDir() + "/ui_window_helper";
}

struct CommandRun {
  int status = -1;
  std::string output;  // standard output and standard error
};

// lumivox-ui with `arguments` (for the shell). `timeout` ends one that hangs, as a failure.
CommandRun LumivoxUi(const std::string& arguments) {
  const std::string command =
      "timeout 60 " + lvtest::ProgramDir() + "/lumivox-ui " + arguments + " 2>&1";
  CommandRun run;
  FILE* program = popen(command.c_str(), "r");
  if (program == nullptr) return run;
  char chunk[512];
  while (fgets(chunk, sizeof chunk, program) != nullptr) run.output += chunk;
  const int status = pclose(program);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A pid that no process has: one of a child that has ended and been reaped.
pid_t EndedPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

std::string UiDirectory() {
  std::string dir;
  platform::RuntimeSubdirectory("ui", &dir);
  return dir;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Makes a socket named `name` in the open directory `directory` on which nobody listens, as a
// killed program leaves one.
bool MakeDeadSocket(int directory, const std::string& name) {
  sockaddr_un address;
  if (!platform::SocketAddressInDirectory(directory, name, &address)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound =
      fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

class ControlSocketPeersTest : public ::testing::Test {
 protected:
  // A runtime directory of each case's own, so that the cases of one process meet no leftovers of
  // another; it and the backend are inherited by every program the case starts.
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    setenv("LUMIVOX_RUNTIME_DIR", (lvtest::ScratchDir() + "/" + name).c_str(), 1);
    platform::ResetRuntimeDirectoryForTesting();
    setenv("LUMIVOX_UI", "headless", 1);
  }
  void TearDown() override {
    platform::ui::StopControlSocket();
    setenv("LUMIVOX_RUNTIME_DIR", (lvtest::ScratchDir() + "/run").c_str(), 1);
    platform::ResetRuntimeDirectoryForTesting();
  }
};

enum class Sweeper { kNextStart, kLumivoxUi };

class StaleSocketTest : public ControlSocketPeersTest,
                        public ::testing::WithParamInterface<Sweeper> {};

// A program killed with SIGKILL leaves its socket; the next program's start, or lumivox-ui, removes
// it, and nothing else in ui/: not a socket on which a program listens under a pid that is not
// ours to see (a program of another pid namespace), not one of a pid that lives, not a name of
// another pattern, not a file that is no socket, not a symbolic link.
TEST_P(StaleSocketTest, AKilledProgramsSocketIsSweptAndNothingElse) {
  const std::string ui = UiDirectory();
  ASSERT_FALSE(ui.empty());

  // This process serves a control socket under an ended pid's name.
  const std::string served = "headless-" + std::to_string(EndedPid()) + ".sock";
  setenv("LUMIVOX_UI_SOCKET", (ui + "/" + served).c_str(), 1);
  platform::ui::StartControlSocket();
  unsetenv("LUMIVOX_UI_SOCKET");
  ASSERT_TRUE(Exists(ui + "/" + served));

  std::vector<std::string> kept = {served};
  const std::string ended = std::to_string(EndedPid());
  for (const std::string& name : {std::string("headless-1.sock"), "headless-0" + ended + ".sock",
                                  "headless-" + ended + ".sock.old", "other-" + ended + ".sock",
                                  "headless--" + ended + ".sock"}) {
    ASSERT_TRUE(MakeDeadSocket(platform::RuntimeSubdirectoryFd("ui"), name)) << name;
    kept.push_back(name);
  }
  const std::string file = "headless-" + std::to_string(EndedPid()) + ".sock";
  std::ofstream(ui + "/" + file) << "not a socket";
  ASSERT_TRUE(Exists(ui + "/" + file));
  kept.push_back(file);
  const std::string link = "headless-" + std::to_string(EndedPid()) + ".sock";
  // Beside ui/, in the runtime directory.
  ASSERT_TRUE(MakeDeadSocket(platform::RuntimeDirectoryFd(), "elsewhere.sock"));
  std::string runtime;
  ASSERT_TRUE(platform::RuntimeDirectory(&runtime));
  const std::string target = runtime + "/elsewhere.sock";
  ASSERT_EQ(symlink(target.c_str(), (ui + "/" + link).c_str()), 0);
  kept.push_back(link);

  HeadlessProgram killed(Helper(), {"killed"});
  ASSERT_TRUE(killed.Answers());
  const std::string left = platform::ui::ControlSocketPathFor(killed.pid());
  killed.Kill();
  ASSERT_TRUE(Exists(left)) << "a killed program removes nothing";

  if (GetParam() == Sweeper::kNextStart) {
    HeadlessProgram next(Helper(), {"next"});
    ASSERT_TRUE(next.Answers());
  } else {
    // The one program that listens is this process.
    const CommandRun run = LumivoxUi("ping");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output, "ok none\n");
  }
  EXPECT_FALSE(Exists(left));
  for (const std::string& name : kept) EXPECT_TRUE(Exists(ui + "/" + name)) << name;
  EXPECT_TRUE(Exists(target)) << "a link's target";
}

INSTANTIATE_TEST_SUITE_P(Sweepers, StaleSocketTest,
                         ::testing::Values(Sweeper::kNextStart, Sweeper::kLumivoxUi),
                         [](const ::testing::TestParamInfo<Sweeper>& info) {
                           return info.param == Sweeper::kNextStart ? "TheNextStart" : "LumivoxUi";
                         });

// A program to start beside the others, and whether it is then stopped (SIGSTOP): it still takes
// connections, but answers none.
struct Peer {
  std::string path;  // below the program directory, or the helper
  std::vector<std::string> args;
  bool stopped = false;
};

struct ChoiceCase {
  const char* name;
  std::vector<Peer> peers;
  int status;                       // lumivox-ui's
  std::vector<std::string> output;  // what its output holds, "PID<n>" standing for peer n's pid
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
  *out << c.name;
}

class ChoiceTest : public ControlSocketPeersTest, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  void SetUp() override {
    ControlSocketPeersTest::SetUp();
    // The controller starts no receiver on its own and no launcher-list program meanwhile.
    lvtest::SetNumberItem("\\PLM", "StartupDelay", 1000000);
    lvtest::DeleteItem("\\PLLAUNCHER", "Launcher0");
  }
};

const Peer kController{"lumivox-tray", {}};
const Peer kQualityMeter{"Quality.exe", {"-d1", "-tnabtsd32.dll"}};
const Peer kSetup{"WC200/mcstup32.exe", {}};

TEST_P(ChoiceTest, WithoutPidLumivoxUiReachesTheOnlyProgramOrTheController) {
  const ChoiceCase& c = GetParam();
  std::vector<std::unique_ptr<HeadlessProgram>> programs;
  for (const Peer& peer : c.peers) {
    const std::string path = peer.path.empty() ? Helper() : lvtest::ProgramDir() + "/" + peer.path;
    programs.push_back(std::make_unique<HeadlessProgram>(path, peer.args));
    ASSERT_TRUE(programs.back()->Answers()) << path;
    if (peer.stopped) kill(programs.back()->pid(), SIGSTOP);
  }
  const CommandRun run = LumivoxUi("program windows");
  EXPECT_EQ(run.status, c.status) << run.output;
  for (std::string expected : c.output) {
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const std::string mark = "PID" + std::to_string(i);
      if (expected.find(mark) != std::string::npos)
        expected.replace(expected.find(mark), mark.size(), std::to_string(programs[i]->pid()));
    }
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << " in\n" << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ChoiceTest,
    ::testing::Values(ChoiceCase{"TheControllerBesideTheQualityMeter",
                                 {kQualityMeter, kController},
                                 0,
                                 {"ok lumivox-tray\n", "title=\"Quenby\""}},
                      // The controller first: one that finds a frame titled "Quenby" takes it for
                      // another controller and ends at once.
                      ChoiceCase{
                          "TheControllerBesideASetupProgramTheMeterAndAProgramThatDoesNotAnswer",
                          {kController, kSetup, Peer{"", {"Quenby"}, true}, kQualityMeter},
                          0,
                          {"ok lumivox-tray\n", "title=\"Quenby\""}},
                      ChoiceCase{"TheQualityMeterAlone", {kQualityMeter}, 0, {"ok Quality.exe\n"}},
                      ChoiceCase{"TwoProgramsNeitherTheController",
                                 {Peer{"", {"Quenby"}}, kQualityMeter},
                                 1,
                                 {"lumivox-ui: several programs run (", "PID0 ui_window_helper",
                                  "PID1 Quality.exe", "); choose one with --pid\n"}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
