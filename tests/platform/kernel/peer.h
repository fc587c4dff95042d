// The other party of a conformance case: an object script running in a thread of the test process,
// or in a helper process. Commands go out in order; replies come back in the same order, so a test can
// send a blocking wait, act, and then read the wait's result.
#pragma once

#include <memory>
#include <string>

namespace lvtest {

enum class PeerKind { kThread, kProcess };

class Peer {
 public:
  virtual ~Peer() = default;
  virtual void Send(const std::string& command) = 0;
  // The next reply; "" when the peer ended without one.
  virtual std::string Receive() = 0;
  // Sends and waits for the reply.
  std::string Call(const std::string& command) {
    Send(command);
    return Receive();
  }
  // Ends the peer as if it stopped running now: the thread returns, the process is killed with
  // SIGKILL (for a thread, exactly like "exit"). Waits until it has ended.
  virtual void Kill() = 0;
  // Ends the peer normally ("exit"), without closing its handles, and waits until it has ended.
  virtual void Exit() = 0;
};

std::unique_ptr<Peer> StartPeer(PeerKind kind);

const char* PeerKindName(PeerKind kind);

}  // namespace lvtest
