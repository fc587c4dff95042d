// The headless UI's control socket: where it lives, and what making it may and may not change.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

// A connection to this process's control socket that sends bytes as they are, a line end only where
// the test puts one, and reads the replies line by line.
class RawConnection {
 public:
  RawConnection() {
    sockaddr_un address;
    if (!platform::ui::ControlSocketAddress(platform::ui::ControlSocketPath(), &address)) return;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A guard against a hang, not a timing: a reply that never comes ends the test as a failure.
    const timeval patience{30, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The next line without its LF; "(closed)" once the socket has closed the connection, or when no
  // line has come for 30 s.
  std::string ReadLine() {
    for (;;) {
      const std::size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "(closed)";
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string pending_;
};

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
      {"program", true, "ui_runtime_dir_test"},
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

// A reply as a failure message shows it: its start, and its length when it is long.
std::string Shown(const std::string& reply) {
  if (reply.size() <= 80) return "\"" + reply + "\"";
  return "\"" + reply.substr(0, 60) + "...\" (" + std::to_string(reply.size()) + " bytes)";
}

// A line may hold 64 KiB before its LF. A longer one is refused as soon as it passes the limit,
// before its end has come, and dropped up to its LF; the connection then serves the next line.
TEST(ControlSocket, RefusesALineLongerThan64KiBAndServesTheNextOne) {
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string kTooLong = "error line longer than 65536 bytes";
  platform::ui::StartControlSocket();
  RawConnection connection;
  ASSERT_TRUE(connection.connected());

  struct Case {
    const char* what;
    std::string line;  // sent with its LF
    std::string reply;
  };
  const std::string at_limit(kLimit, 'x');
  const Case kCases[] = {
      {"a line of the limit", at_limit, "error unknown command " + at_limit + " (try help)"},
      {"a CRLF line whose CR is the limit's last byte", std::string(kLimit - 1, 'y') + "\r",
       "error unknown command " + std::string(kLimit - 1, 'y') + " (try help)"},
      {"one byte over", std::string(kLimit + 1, 'x'), kTooLong},
      {"a CRLF line one byte over", std::string(kLimit, 'y') + "\r", kTooLong},
      {"a command followed by blanks past the limit", "ping" + std::string(kLimit, ' '), kTooLong},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(connection.Write(c.line + "\n")) << c.what;
    const std::string reply = connection.ReadLine();
    EXPECT_TRUE(reply == c.reply) << c.what << ": " << Shown(reply) << ", not " << Shown(c.reply);
    ASSERT_TRUE(connection.Write("ping\n")) << c.what;
    EXPECT_EQ(connection.ReadLine(), "ok none") << "the line after " << c.what;
  }

  // 16 MB without a line end: the refusal comes while the line is still open, and what follows it
  // up to its LF, a command included, is dropped with it.
  ASSERT_TRUE(connection.Write(std::string(16 << 20, 'z')));
  EXPECT_EQ(connection.ReadLine(), kTooLong);
  ASSERT_TRUE(connection.Write("zz ping\nhelp x\nping\n"));
  EXPECT_EQ(connection.ReadLine().rfind("state | ", 0), 0u)
      << "the help is the first reply after it";
  platform::ui::StopControlSocket();
}

// What a reply repeats of a command is written with C escapes, so that a control character in the
// command neither splits the reply nor reaches the client's terminal raw; \xHH in a quoted word is
// read back as the byte it names.
TEST(ControlSocket, EchoesWhatItWasSentWithEscapes) {
  struct Case {
    std::string line;  // sent with its LF
    const char* status;
  };
  const Case kCases[] = {
      {"fr\x1b[2Job", "error unknown command fr\\x1b[2Job (try help)"},
      {std::string("nul\0byte", 8), "error unknown command nul\\x00byte (try help)"},
      {"del\x7f", "error unknown command del\\x7f (try help)"},
      {"back\\slash", "error unknown command back\\\\slash (try help)"},
      {"tab\tbed", "error unknown command tab\\tbed (try help)"},
      {"\"two\\nlines\"", "error unknown command two\\nlines (try help)"},
      {"\"say \\\"hi\\\"\"", "error unknown command say \\\"hi\\\" (try help)"},
      {"\"\\x41\\x1B\"", "error unknown command A\\x1b (try help)"},
      {"\"\\x4\"", "error unknown command x4 (try help)"},
      {"\"\\xg1\"", "error unknown command xg1 (try help)"},
      {"caf\xc3\xa9", "error unknown command caf\xc3\xa9 (try help)"},
      {"dialog \"\\r\"", "error no dialog \\r"},
      {"press \x01 1", "error no dialog \\x01"},
  };
  platform::ui::StartControlSocket();
  RawConnection connection;
  ASSERT_TRUE(connection.connected());
  for (const Case& c : kCases) {
    ASSERT_TRUE(connection.Write(c.line + "\n"));
    EXPECT_EQ(connection.ReadLine(), c.status) << platform::ui::Escape(c.line);
  }
  platform::ui::StopControlSocket();
}

}  // namespace
