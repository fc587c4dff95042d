// Whoever may write a parent of the runtime directory can, once this process has checked it, rename
// a subdirectory away and put a symbolic link or a directory of their own in its place. What the
// process makes afterwards (an RPC endpoint, the headless UI's control socket, a window-title file)
// lies in the directory that was checked, and what it reaches is what waits there, never what waits
// in the substitute.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rpc/rpc.h"
#include "platform/runtime_dir.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "platform/ui/window.h"
#include "tests/platform/own_runtime_directory.h"

namespace {

namespace fs = std::filesystem;

// One subject's directory as the process checked it (renamed away by now) and as its path names it
// now, with what the test planted and keeps open.
struct Scene {
  std::string checked;
  std::string substitute;
  std::string tag;  // distinguishes the cases, for names a process keeps for its life
  int decoy = -1;
  std::vector<int> held;
};

// A socket listening as `name` in the directory that `directory` names now, as someone who planted
// the substitute would leave it.
int ListenIn(const std::string& directory, const std::string& name) {
  const int place = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(place, 0) << directory;
  sockaddr_un address;
  EXPECT_TRUE(platform::SocketAddressInDirectory(place, name, &address));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << name;
  EXPECT_EQ(listen(fd, 8), 0);
  close(place);
  return fd;
}

bool SomeoneKnocked(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  return poll(&waiting, 1, 0) == 1;
}

// A title file of a window of another (living) process: written and locked as that process would.
int PlantTitle(const std::string& path, const std::string& title) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(flock(fd, LOCK_EX), 0);
  const std::string content = "Swapped\n" + title;
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return fd;
}

struct Subject {
  const char* label;
  const char* swapped;  // the subdirectory renamed away
  const char* within;   // where the subject lives below it
  std::string (*name)(const Scene&);
  // Plants a decoy in the substitute at that name (and, where a peer is found by listing, a
  // genuine one in the checked directory).
  void (*plant)(Scene&);
  bool (*make)(const Scene&);  // false when it could not be made
  // Whether this process reaches the genuine one.
  bool (*reaches)(const Scene&);
  bool (*decoy_reached)(const Scene&);
  void (*unmake)();
};

std::string Endpoint(const Scene& scene) {
  return "swapped-" + scene.tag;
}

std::string ControlSocketName() {
  return "headless-" + std::to_string(getpid()) + ".sock";
}

win::RPC_CSTR Cstr(const std::string& text) {
  return reinterpret_cast<win::RPC_CSTR>(const_cast<char*>(text.c_str()));
}

platform::ui::WindowRecord* TitledWindow() {
  static platform::ui::WindowRecord record;
  record.hwnd = reinterpret_cast<win::HWND>(static_cast<std::uintptr_t>(0x5157));
  record.class_name = "Swapped";
  record.text = "Ours";
  return &record;
}

const Subject kSubjects[] = {
    {"RpcEndpoint", "rpc", "ncalrpc", [](const Scene& scene) { return Endpoint(scene); },
     [](Scene& scene) { scene.decoy = ListenIn(scene.substitute, Endpoint(scene)); },
     [](const Scene& scene) {
       return win::RpcServerUseProtseqEpA(Cstr("ncalrpc"), 1, Cstr(Endpoint(scene)), nullptr) ==
                  win::RPC_S_OK &&
              win::RpcServerListen(1, 10, 1) == win::RPC_S_OK;
     },
     [](const Scene& scene) {
       win::RPC_CSTR text = nullptr;
       win::RPC_BINDING_HANDLE handle = nullptr;
       if (win::RpcStringBindingComposeA(nullptr, Cstr("ncalrpc"), nullptr, Cstr(Endpoint(scene)),
                                         nullptr, &text) != win::RPC_S_OK ||
           win::RpcBindingFromStringBindingA(text, &handle) != win::RPC_S_OK) {
         return false;
       }
       win::RpcStringFreeA(&text);
       // A decoy that takes the connection never answers.
       win::RpcBindingSetOption(handle, win::RPC_C_OPT_CALL_TIMEOUT, 10000);
       const bool listening = win::RpcMgmtIsServerListening(handle) == win::RPC_S_OK;
       win::RpcBindingFree(&handle);
       return listening;
     },
     [](const Scene& scene) { return SomeoneKnocked(scene.decoy); },
     [] {
       if (win::RpcMgmtStopServerListening(nullptr) == win::RPC_S_OK)
         win::RpcMgmtWaitServerListen();
     }},
    {"ControlSocket", "ui", "", [](const Scene&) { return ControlSocketName(); },
     [](Scene& scene) { scene.decoy = ListenIn(scene.substitute, ControlSocketName()); },
     [](const Scene&) {
       platform::ui::StartControlSocket();
       return true;
     },
     [](const Scene& scene) {
       auto client = platform::ui::HeadlessClient::Connect(platform::ui::ControlSocketPath());
       // A decoy that took the connection would never answer.
       return client.has_value() && !SomeoneKnocked(scene.decoy) && client->Send("ping").ok;
     },
     [](const Scene& scene) { return SomeoneKnocked(scene.decoy); },
     [] { platform::ui::StopControlSocket(); }},
    {"WindowTitle", "windows", "",
     [](const Scene&) {
       char name[64];
       snprintf(name, sizeof name, "%d-5157", static_cast<int>(getpid()));
       return std::string(name);
     },
     [](Scene& scene) {
       scene.held.push_back(PlantTitle(scene.substitute + "/1-decoy", "Decoy"));
       scene.held.push_back(PlantTitle(scene.checked + "/1-genuine", "Genuine"));
     },
     [](const Scene&) {
       platform::ui::PublishTitle(*TitledWindow());
       return true;
     },
     [](const Scene&) { return platform::ui::FindPublishedTitle("Swapped", "Genuine"); },
     [](const Scene&) { return platform::ui::FindPublishedTitle("Swapped", "Decoy"); },
     [] { platform::ui::WithdrawTitle(*TitledWindow()); }},
};

enum class Substitute { kSymbolicLink, kDirectory };

class SwappedSubdirectory : public lvtest::OwnRuntimeDirectory,
                            public testing::WithParamInterface<std::tuple<Subject, Substitute>> {
 protected:
  void TearDown() override {
    std::get<0>(GetParam()).unmake();
    if (scene_.decoy >= 0) close(scene_.decoy);
    for (int fd : scene_.held) close(fd);
    OwnRuntimeDirectory::TearDown();
  }
  Scene scene_;
};

TEST_P(SwappedSubdirectory, WhatIsMadeAfterwardsLiesInTheCheckedDirectory) {
  const auto& [subject, substitute] = GetParam();
  const std::string swapped = run_ + "/" + subject.swapped;
  const std::string below = std::string(*subject.within != '\0' ? "/" : "") + subject.within;
  // The process checks its subdirectory (as its first use of it would), then the swap.
  ASSERT_GE(platform::RuntimeSubdirectoryFd(std::string(subject.swapped) + below), 0);
  ASSERT_EQ(rename(swapped.c_str(), (swapped + "-checked").c_str()), 0);
  if (substitute == Substitute::kSymbolicLink) {
    const std::string elsewhere = run_ + "-elsewhere";
    fs::create_directories(elsewhere + below);
    ASSERT_EQ(symlink(elsewhere.c_str(), swapped.c_str()), 0);
  } else {
    fs::create_directories(swapped + below);
  }
  scene_.checked = swapped + "-checked" + below;
  scene_.substitute = swapped + below;
  const std::string test_name = testing::UnitTest::GetInstance()->current_test_info()->name();
  scene_.tag = test_name.substr(test_name.rfind('/') + 1);
  subject.plant(scene_);
  std::vector<std::string> planted;
  for (const auto& entry : fs::directory_iterator(scene_.substitute)) {
    planted.push_back(entry.path().filename());
  }

  ASSERT_TRUE(subject.make(scene_));
  const std::string name = subject.name(scene_);
  EXPECT_TRUE(fs::exists(scene_.checked + "/" + name)) << name;
  std::vector<std::string> in_substitute;
  for (const auto& entry : fs::directory_iterator(scene_.substitute)) {
    in_substitute.push_back(entry.path().filename());
  }
  EXPECT_EQ(in_substitute, planted);
  EXPECT_TRUE(subject.reaches(scene_));
  EXPECT_FALSE(subject.decoy_reached(scene_));
}

INSTANTIATE_TEST_SUITE_P(Subjects, SwappedSubdirectory,
                         testing::Combine(testing::ValuesIn(kSubjects),
                                          testing::Values(Substitute::kSymbolicLink,
                                                          Substitute::kDirectory)),
                         [](const testing::TestParamInfo<std::tuple<Subject, Substitute>>& info) {
                           return std::string(std::get<0>(info.param).label) +
                                  (std::get<1>(info.param) == Substitute::kSymbolicLink
                                       ? "ForASymbolicLink"
                                       : "ForAnotherDirectory");
                         });

}  // namespace
