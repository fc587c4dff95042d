// A standard DCE/RPC 5.0 client binds to our server of the command interface and calls it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
