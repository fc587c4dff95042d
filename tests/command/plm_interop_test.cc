// A standard DCE/RPC 5.0 client binds to our server of the command interface and calls it.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "command/plm_client_stubs.h"
#include "tests/command/plm_test_server.h"

namespace {

TEST(PlmInteropTest, StandardClientBindsAndCallsOverTcp) {
  lvtest::CPLMTestServer server;
  int port = 0;
  for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
    int candidate = 20000 + (getpid() * 13 + attempt * 997) % 40000;
    if (server.Start("ncacn_ip_tcp", std::to_string(candidate).c_str())) port = candidate;
  }
  ASSERT_NE(port, 0);
  std::string command = std::string("/usr/bin/python3 ") + LV_INTEROP_SCRIPT + " " +
                        std::to_string(port);
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-impacket is not installed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  bool saw_long_string = false;
  for (const auto& call : server.Calls()) {
    if (call.opnum == 10 && call.text == std::string(10000, 'x')) saw_long_string = true;
  }
  EXPECT_TRUE(saw_long_string);
}

// The standard server's process, ended however the test ends.
class StandardServer {
 public:
  StandardServer() {
    std::string command = std::string("/usr/bin/python3 ") + LV_INTEROP_SERVER_SCRIPT;
    pipe_ = popen(command.c_str(), "r");
    if (pipe_ == nullptr || fgets(line_, sizeof line_, pipe_) == nullptr) return;
    started_ = sscanf(line_, "%d %d", &pid_, &port_) == 2;
  }
  ~StandardServer() {
    if (started_) kill(pid_, SIGTERM);
    if (pipe_ != nullptr) pclose(pipe_);
  }
  bool Started() const { return started_; }
  bool Missing() const { return std::string(line_).rfind("missing", 0) == 0; }
  int Port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  char line_[64] = {};
  bool started_ = false;
  int pid_ = 0;
  int port_ = 0;
};

// Our client against a standard server: impacket's DCE/RPC server answers the interface and the
// management interface over TCP.
TEST(PlmInteropTest, OurClientCallsAStandardServer) {
  StandardServer server;
  if (server.Missing()) GTEST_SKIP() << "python3-impacket is not installed";
  ASSERT_TRUE(server.Started());
  std::string binding = "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.Port()) + "]";
  auto bind = [&] {
    win::RPC_BINDING_HANDLE handle = nullptr;
    EXPECT_EQ(win::RpcBindingFromStringBindingA(reinterpret_cast<win::RPC_CSTR>(binding.data()),
                                                &handle),
              win::RPC_S_OK);
    return handle;
  };
  // That server serves one connection at a time: each binding is freed before the next.
  win::RPC_BINDING_HANDLE management = bind();
  EXPECT_EQ(win::RpcMgmtIsServerListening(management), win::RPC_S_OK);
  win::RpcBindingFree(&management);

  plm::PlmBindingHandle = bind();
  EXPECT_NO_THROW({
    EXPECT_EQ(plm::stubs::QueryReady(), 1);
    EXPECT_EQ(plm::stubs::PutChar14(3, 'Q'), 0x6000567c);
    // Small enough for one fragment: that server gives every fragment of a longer reply the
    // length of the whole, which this run-time refuses as malformed.
    std::vector<win::LONG> values(500);
    win::LONG out = 0;
    EXPECT_EQ(plm::stubs::GetLongArray05(1, 2, values.data(), 500, &out), 0x6000567c);
    EXPECT_EQ(values[499], 3 * 499);
    EXPECT_EQ(out, 7);
  });
  win::RPC_STATUS fault = 0;
  try {
    plm::stubs::StartScan();  // no such procedure there: a fault with 0x6E4, passed on as it is
  } catch (const win::RpcException& e) {
    fault = e.Status();
  }
  EXPECT_EQ(fault, 0x6E4);
  win::RpcBindingFree(&plm::PlmBindingHandle);
}

}  // namespace
