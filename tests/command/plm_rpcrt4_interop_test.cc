// Windows' own RPC run-time, rpcrt4 under Wine, meets ours over ncacn_ip_tcp both ways: a small
// Windows program serves the command interface to our client and calls our server, and the
// receiver stand-in built for Windows meets our client as ours meets the Windows program. The
// exchanges make the same calls, so one table of lines says what each side must see.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/command/plm_interop_script.h"
#include "tests/sim/receiver_process.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace lvtest {
namespace {

// What the client makes of each call, as RunInteropCalls writes it.
const std::vector<std::string> kReplies = {
    "listening 0",
    "0 60005600 -7",
    "1 60005601",
    "2 60005602 16909060 -2 -123456",
    "3 60005603",
    "4 60005604 -123456",
    "5 60005605 -1 1796 -123456",
    "6 60005606 -7",
    "7 60005607",
    "8 60005608 -123456",
    "9 60005609 -123456",
    "10 6000560a",
    "11 6000560b 9000 \"abcdefgh\" \"uvwxyzabcd\"",
    "12 6000560c",
    "13 6000560d -123456",
    "14 6000560e",
    "15 6000560f 90",
    "16 60005610",
    "17 60005611 -123456 2147483647",
    "18 60005612",
    "19 60005613",
    "20 60005614 -123456",
    "21 60005615 11 -12 13 \"first text\" 14 -15 \"second text\"",
    "22 60005616 -1 5 -123456",
    "23 60005617",
    "25 60005619",
    "26 6000561a",
    "27 00000001",
    "28 6000561c",
    "29 raised 1745",
    "24 60005618",
};

// What the server's manager receives, as DescribeCall writes it.
const std::vector<std::string> kCalls = {
    "0 100 text 7 \"name-00\"",
    "1 -1",
    "2 2",
    "3 3 -3",
    "4 4 44",
    "5 5 55 600",
    "6 6 66 666",
    "7 2147483647",
    "8 8",
    "9 9",
    "10 10 text 10000 \"xxxxxxxx\"",
    "11 11 9001",
    "12 12 -2147483648",
    "13 13",
    "14 14 113",
    "15 15",
    "16 16 161 162",
    "17 17",
    "18 18 181",
    "19 19 191 text 8 \"nineteen\"",
    "20 20",
    "21 21 211",
    "22 22 221 3",
    "23 23 231",
    "25",
    "26",
    "27",
    "28 2048",
    "24 0",
};

// What the stand-in receiver answers to the exchange: success and zeroed outputs for the
// procedures the controller does not use, its own for those it does.
const std::vector<std::string> kReceiverReplies = {
    "listening 0",
    "0 00000000 1610634876",
    "1 6000567c",
    "2 6000567c 0 0 0",
    "3 6000567c",
    "4 6000567c 0",
    "5 6000567c 0 0 0",
    "6 00000000 1610634876",
    "7 6000567c",
    "8 6000567c 0",
    "9 6000567c 0",
    "10 6000567c",
    "11 6000567c 0 \"\" \"\"",
    "12 6000567c",
    "13 6000567c 0",
    "14 6000567c",
    "15 6000567c 0",
    "16 6000567c",
    "17 6000567c 0 0",
    "18 6000567c",
    "19 6000567c",
    "20 6000567c 0",
    "21 6000567c 0 0 0 \"\" 0 0 \"\"",
    "22 6000567c 0 0 0",
    "23 6000567c",
    "25 6000567c",
    "26 6000567c",
    "27 00000001",
    "28 6000567c",
    "29 raised 1745",
    "24 6000567c",
};

std::string ReceiverSettings(int port) {
  return "[Receiver]\r\nTcpPort = " + std::to_string(port) + "\r\n[Scan]\r\nAutoScan = 0\r\n";
}

std::string TcpBinding(int port) {
  return "ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Described(const std::vector<CPLMTestServer::Call>& calls) {
  std::vector<std::string> lines;
  for (const auto& call : calls) lines.push_back(DescribeCall(call));
  return lines;
}

// A loopback port nobody listens on now.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// The Wine prefix of the build tree, one test process at a time: made on first use, and its
// wineserver ended (with whatever still runs in it) when the test is done with it.
class WinePrefix {
 public:
  WinePrefix() {
    lock_ = open(LV_WINE_PREFIX ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    locked_ = lock_ >= 0 && Eventually([&] { return flock(lock_, LOCK_EX | LOCK_NB) == 0; }, 240);
    if (!locked_) return;
    // The first program run in a new prefix sets it up, and leaves services running that would
    // hold the test's output open: wineboot does it here, with its output in a file.
    if (access(LV_WINE_PREFIX "/system.reg", F_OK) != 0) {
      ChildProcess boot({LV_WINE64, "wineboot", "-i"}, Options(ScratchDir() + "/wineboot.log"));
      booted_ = boot.Wait(std::chrono::seconds(180)) == 0;
    } else {
      booted_ = true;
    }
  }
  ~WinePrefix() {
    if (locked_) {
      // Ends the server and what runs in the prefix, and waits until they are gone, so that
      // nothing of the test outlives it.
      for (const char* option : {"-k", "-w"}) {
        ChildProcess end({LV_WINESERVER, option}, Options(ScratchDir() + "/wineserver.log"));
        end.Wait();
      }
    }
    if (lock_ >= 0) close(lock_);
  }
  bool Ready() const { return locked_ && booted_; }

  // The peer program with `arguments`, its output in `output`.
  ChildProcess Peer(std::vector<std::string> arguments, const std::string& output) const {
    arguments.insert(arguments.begin(), LV_RPCRT4_PEER);
    return Run(std::move(arguments), output);
  }
  // A Windows program of the Windows build, which finds its DLLs in that build's bin/.
  ChildProcess Run(std::vector<std::string> arguments, const std::string& output,
                   const std::string& working_dir = std::string()) const {
    arguments.insert(arguments.begin(), LV_WINE64);
    ChildOptions options = Options(output);
    options.env.push_back("WINEPATH=" LV_WINDOWS_BIN);
    options.working_dir = working_dir;
    return ChildProcess(arguments, options);
  }

 private:
  static ChildOptions Options(const std::string& output) {
    ChildOptions options;
    options.env = {"WINEPREFIX=" LV_WINE_PREFIX, "WINEDEBUG=-all"};
    options.output_file = output;
    options.no_input = true;
    return options;
  }

  int lock_ = -1;
  bool locked_ = false;
  bool booted_ = false;
};

TEST(PlmRpcrt4InteropTest, OurClientCallsARpcrt4Server) {
  WinePrefix wine;
  ASSERT_TRUE(wine.Ready()) << FileContents(ScratchDir() + "/wineboot.log");
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string output = ScratchDir() + "/peer_serve.out";
  ChildProcess peer = wine.Peer({"serve", "ncacn_ip_tcp", std::to_string(port)}, output);
  ASSERT_TRUE(Eventually(
      [&] { return FileContents(output).rfind("ready", 0) == 0 || !peer.Running(); }, 120));
  ASSERT_TRUE(peer.Running()) << FileContents(output);

  EXPECT_EQ(RunInteropCalls("ncacn_ip_tcp:127.0.0.1[" + std::to_string(port) + "]"), kReplies);
  // The peer stops listening when asked to close, and then lists what it served.
  ASSERT_EQ(peer.Wait(), 0) << FileContents(output);
  std::vector<std::string> served = Lines(FileContents(output));
  ASSERT_FALSE(served.empty());
  served.erase(served.begin());  // "ready"
  EXPECT_EQ(served, kCalls);
}

TEST(PlmRpcrt4InteropTest, Rpcrt4ClientCallsOurServer) {
  WinePrefix wine;
  ASSERT_TRUE(wine.Ready()) << FileContents(ScratchDir() + "/wineboot.log");
  CPLMTestServer server;
  server.SetAnswers(InteropAnswers());
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(server.Start("ncacn_ip_tcp", std::to_string(port).c_str()));

  const std::string output = ScratchDir() + "/peer_call.out";
  ChildProcess peer =
      wine.Peer({"call", "ncacn_ip_tcp", "127.0.0.1", std::to_string(port)}, output);
  ASSERT_EQ(peer.Wait(std::chrono::seconds(120)), 0) << FileContents(output);
  EXPECT_EQ(Lines(FileContents(output)), kReplies);
  EXPECT_EQ(Described(server.Calls()), kCalls);
}

// The real programs: our client against the Windows build's receiver under Wine, and the Windows
// side's client against our receiver. The receiver closes when the exchange asks it to.
TEST(PlmRpcrt4InteropTest, OurClientCallsTheWindowsReceiver) {
  WinePrefix wine;
  ASSERT_TRUE(wine.Ready()) << FileContents(ScratchDir() + "/wineboot.log");
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string install = ScratchDir() + "/windows_receiver";
  ASSERT_EQ(mkdir(install.c_str(), 0700), 0);
  WriteFile(install + "/LvoxRcvr.ini", ReceiverSettings(port));
  const std::string output = install + "/receiver.out";
  ChildProcess receiver = wine.Run({LV_WINDOWS_RECEIVER}, output, install);
  win::RPC_BINDING_HANDLE probe = nullptr;
  std::string binding = TcpBinding(port);
  ASSERT_EQ(
      win::RpcBindingFromStringBindingA(reinterpret_cast<win::RPC_CSTR>(binding.data()), &probe),
      win::RPC_S_OK);
  const bool listening = Eventually(
      [&] { return win::RpcMgmtIsServerListening(probe) == win::RPC_S_OK || !receiver.Running(); },
      120);
  win::RpcBindingFree(&probe);
  ASSERT_TRUE(listening && receiver.Running()) << FileContents(output);

  EXPECT_EQ(RunInteropCalls(binding), kReceiverReplies);
  EXPECT_EQ(receiver.Wait(), 0) << FileContents(output);
}

TEST(PlmRpcrt4InteropTest, Rpcrt4ClientCallsOurReceiver) {
  WinePrefix wine;
  ASSERT_TRUE(wine.Ready()) << FileContents(ScratchDir() + "/wineboot.log");
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ReceiverProcess receiver;
  receiver.WriteSettings(ReceiverSettings(port));
  ASSERT_TRUE(receiver.Start());
  ASSERT_TRUE(receiver.WaitUntilListening());

  const std::string output = ScratchDir() + "/peer_call_receiver.out";
  ChildProcess peer =
      wine.Peer({"call", "ncacn_ip_tcp", "127.0.0.1", std::to_string(port)}, output);
  ASSERT_EQ(peer.Wait(std::chrono::seconds(120)), 0) << FileContents(output);
  EXPECT_EQ(Lines(FileContents(output)), kReceiverReplies);
  EXPECT_EQ(receiver.WaitForExit(), 0u);
}

}  // namespace
}  // namespace lvtest
