// The headless UI's control socket: where it lives, and what making it may and may not change.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/runtime_dir.h"
#include "platform/ui/headless_client.h"
#include "platform/ui/ui_core.h"
#include "platform/ui/ui_testing.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Through the directory's descriptor the control socket's address is short, so that a runtime
// directory deeper than a socket address holds still serves it.
TEST(ControlSocket, ServesALongRuntimeDirectory) {
  const std::string deep = lvtest::ScratchDir() + "/" + std::string(120, 'd');
  setenv("LUMIVOX_RUNTIME_DIR", deep.c_str(), 1);
  platform::ResetRuntimeDirectoryForTesting();
  platform::ui::StartControlSocket();
  auto client = platform::ui::HeadlessClient::Connect(platform::ui::ControlSocketPath());
  EXPECT_TRUE(client.has_value() && client->Send("ping").ok);
  platform::ui::StopControlSocket();
  EXPECT_FALSE(fs::exists(platform::ui::ControlSocketPath()));
  setenv("LUMIVOX_RUNTIME_DIR", (lvtest::ScratchDir() + "/run").c_str(), 1);
  platform::ResetRuntimeDirectoryForTesting();
}

// The socket is the user's alone whatever the umask, and making it leaves the umask alone, which
// the process's other threads use for the files they make meanwhile.
TEST(ControlSocket, IsTheUsersOwnWhateverTheUmaskAndLeavesTheUmaskAlone) {
  const mode_t before = umask(0);
  lvtest::UmaskWatch watch(0);
  // Many times: a mask set for the moment of one call is seen only now and then.
  for (int i = 0; i < 200; ++i) {
    platform::ui::StartControlSocket();
    struct stat st {};
    ASSERT_EQ(stat(platform::ui::ControlSocketPath().c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
    platform::ui::StopControlSocket();
  }
  const bool changed = watch.SawAnotherMask();
  umask(before);
  EXPECT_FALSE(changed);
}

// Started and stopped again and again, the socket keeps no descriptor once stopped: neither its
// listener nor that of the directory it was made in.
TEST(ControlSocket, StoppedLeavesNoDescriptorOpen) {
  auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  platform::ui::StartControlSocket();
  platform::ui::StopControlSocket();
  const auto before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    platform::ui::StartControlSocket();
    platform::ui::StopControlSocket();
  }
  // The listener goes with its accepting thread, a moment after the stop.
  EXPECT_TRUE(lvtest::Eventually([&] { return open_descriptors() <= before; }, 10))
      << open_descriptors() << " open, " << before << " before";
}

// The help names the verbs the socket knows, and each of them is known: sent bare, with nothing
// open and no backend, each answers at once, with its result or with what it lacks.
TEST(ControlSocket, KnowsEveryVerbItsHelpNames) {
  struct BareVerb {
    const char* verb;
    bool ok;
    const char* status;
  };
  const BareVerb kBareVerbs[] = {
      {"help", true, ""},
      {"ping", true, "none"},
      {"state", true, ""},
      {"windows", true, ""},
      {"tray", true, ""},
      {"menu", true, ""},
      {"boxes", true, ""},
      {"dialogs", true, ""},
      {"dialog", false, "no dialog "},
      {"click", false, "no tray icon is shown"},
      {"dblclick", false, "no tray icon is shown"},
      {"rclick", false, "no tray icon is shown"},
      {"mouse", false, "no tray icon is shown"},
      {"choose", false, "no menu is open"},
      {"dismiss", false, "no menu is open"},
      {"answer", false, "answer BOX|top BUTTON"},
      {"press", false, "no dialog "},
      {"key", false, "no dialog "},
      {"close", false, "no dialog "},
      {"set", false, "no dialog "},
      {"select", false, "no dialog "},
      {"paint", false, "no dialog "},
      {"wait", false,
       "unknown condition (box, nobox, menu, nomenu, dialog N, nodialog N, icon N, notray, window "
       "T, "
       "text D C T)"},
      {"fail", false, "fail CALL COUNT"},
      {"taskbar", false, "taskbar gone|created"},
      {"endsession", false, "endsession shutdown|logoff|cancelled"},
  };
  platform::ui::StartControlSocket();
  auto client = platform::ui::HeadlessClient::Connect(platform::ui::ControlSocketPath());
  ASSERT_TRUE(client.has_value());
  const platform::ui::HeadlessClient::Reply help = client->Send("help");
  // Each line lists its verbs as "VERB ARGUMENTS | VERB ARGUMENTS ..."; the last one explains them.
  std::set<std::string> named = {"help"};
  for (const std::string& line : help.lines) {
    if (line.rfind("(", 0) == 0) continue;
    std::string::size_type start = 0;
    while (start < line.size()) {
      const std::string::size_type end = std::min(line.find(" | ", start), line.size());
      std::istringstream alternative(line.substr(start, end - start));
      std::string verb;
      alternative >> verb;
      named.insert(verb);
      start = end + 3;
    }
  }
  std::set<std::string> known;
  for (const BareVerb& bare : kBareVerbs) {
    known.insert(bare.verb);
    const platform::ui::HeadlessClient::Reply reply = client->Send(bare.verb);
    EXPECT_EQ(reply.ok, bare.ok) << bare.verb << ": " << reply.status;
    EXPECT_EQ(reply.status, bare.status) << bare.verb;
  }
  EXPECT_EQ(named, known);
  EXPECT_EQ(client->Send("frob").status, "unknown command frob (try help)");
  platform::ui::StopControlSocket();
}

}  // namespace
