// A peer of the command interface that never answers, for the tests of the client's time-outs. It
// works on our own transport, below the run-time, so it exists where that transport does.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/rpc/transport.h"

namespace lvtest {

// A peer that takes the receiver manager's endpoint, accepts every connection and never answers:
// it reads nothing and sends nothing, and keeps each connection open until it goes. For its life
// the call time-out of this process (LUMIVOX_RPC_CALL_TIMEOUT_MS) is `call_timeout`.
class MuteEndpoint {
 public:
  explicit MuteEndpoint(std::chrono::milliseconds call_timeout = std::chrono::milliseconds(1500));
  ~MuteEndpoint();
  MuteEndpoint(const MuteEndpoint&) = delete;
  MuteEndpoint& operator=(const MuteEndpoint&) = delete;
  bool Listening() const { return listener_ != nullptr; }
  int Accepted() const { return accepted_.load(); }
  std::chrono::milliseconds CallTimeout() const { return call_timeout_; }
  // What a command facing the peer may take: the call time-out and a slack that is generous for a
  // loaded machine and the sanitizers. A bound, not a speed.
  std::chrono::milliseconds Bound() const { return call_timeout_ + std::chrono::seconds(10); }

 private:
  std::chrono::milliseconds call_timeout_;
  std::unique_ptr<platform::rpc::Listener> listener_;
  platform::rpc::WakePipe stop_;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
};

}  // namespace lvtest
