// The sending side of the notification latency benchmark: sends timestamped notifications the
// way the receiver sends them, interleaved with the same timestamps as raw messages on a Unix
// socket, so that both travel between the same two processes at the same moments.
//
// Arguments: <socket endpoint> <samples> <gap in microseconds>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/rpc/transport.h"
#include "sim/receiver/notification_sender.h"

namespace {

// A code the controller ignores, carrying the send time.
constexpr std::uint32_t kBenchCode = 0x2000C;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <endpoint> <samples> <gap-us>\n", argv[0]);
    return 2;
  }
  const int samples = std::atoi(argv[2]);
  const auto gap = std::chrono::microseconds(std::atoi(argv[3]));
  platform::rpc::TransportAddress address;
  std::unique_ptr<platform::rpc::Connection> socket;
  if (platform::rpc::ResolveAddress(platform::rpc::Protseq::kLocal, "", argv[1], false, &address) !=
          win::RPC_S_OK ||
      platform::rpc::Connect(address, &socket) != win::RPC_S_OK) {
    std::fprintf(stderr, "cannot reach the benchmark's socket\n");
    return 3;
  }
  lvsim::CNotificationSender sender;
  if (!sender.Ready()) {
    std::fprintf(stderr, "no subscriber table\n");
    return 4;
  }
  for (int i = 0; i < samples; ++i) {
    std::int64_t sent = NowNs();
    sender.Send(kBenchCode, &sent, sizeof sent);
    std::this_thread::sleep_for(gap);
    sent = NowNs();
    std::uint8_t bytes[sizeof sent];
    std::memcpy(bytes, &sent, sizeof sent);
    if (!socket->Send(bytes)) return 5;
    std::this_thread::sleep_for(gap);
  }
  return 0;
}
