// Tests of the window framework on the headless backend. The test's own thread is the
// user-interface thread; a Driver plays the user from another thread through the control socket,
// while the test thread sits in a modal loop (a dialog, a box, a menu).
#pragma once

#include <stdlib.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ui/headless_client.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/ui_testing.h"
#include "resources/catalogue.h"

namespace lvtest {

using platform::ui::HeadlessClient;

class Driver {
 public:
  explicit Driver(std::function<void(HeadlessClient&)> script)
      : thread_([script = std::move(script)] {
          auto client = HeadlessClient::Connect(platform::ui::ControlSocketPath());
          ASSERT_TRUE(client.has_value());
          script(*client);
        }) {}
  ~Driver() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Sends `command` and expects it to succeed; returns the reply.
inline HeadlessClient::Reply Expect(HeadlessClient& client, const std::string& command) {
  HeadlessClient::Reply reply = client.Send(command);
  EXPECT_TRUE(reply.ok) << command << ": " << reply.status;
  return reply;
}

// The one data line that starts with `prefix`, or "".
inline std::string Line(const HeadlessClient::Reply& reply, const std::string& prefix) {
  auto lines = HeadlessClient::Lines(reply, prefix);
  return lines.empty() ? "" : lines.front();
}

// The framework with the controller's resources handed over, as the controller starts it.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win::AfxSetResourceCatalogue(&lumivox_resources::ProgramCatalogue());
    setenv("LUMIVOX_UI", "headless", 1);
    std::string error;
    ASSERT_TRUE(platform::ui::StartBackend(&error)) << error;
  }
};

}  // namespace lvtest
