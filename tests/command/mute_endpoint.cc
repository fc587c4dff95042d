/*
 * Takes the local endpoint and hands its listener to one thread, which collects connections until
 * the destructor wakes and joins it.
 */
#include "tests/command/mute_endpoint.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "command/plm_interface.h"

namespace lvtest {

MuteEndpoint::MuteEndpoint(std::chrono::milliseconds call_timeout) : call_timeout_(call_timeout) {
  setenv("LUMIVOX_RPC_CALL_TIMEOUT_MS", std::to_string(call_timeout_.count()).c_str(), 1);
  platform::rpc::TransportAddress address;
  if (platform::rpc::ResolveAddress(platform::rpc::Protseq::kLocal, "", plm::kEndpoint, true,
                                    &address) != win::RPC_S_OK ||
      platform::rpc::Listen(address, &listener_) != win::RPC_S_OK) {
    // A null listener makes Listening() false, and with no thread started the destructor skips the
    // join.
    listener_.reset();
    return;
  }
  acceptor_ = std::thread([this] {
    // Destroying a connection closes it, which a client would notice at once instead of waiting
    // out its time-out.
    std::vector<std::unique_ptr<platform::rpc::Connection>> held;
    while (platform::rpc::WaitForConnection({listener_.get()}, stop_.ReadDescriptor()) == 0) {
      if (std::unique_ptr<platform::rpc::Connection> connection = listener_->Accept()) {
        held.push_back(std::move(connection));
        ++accepted_;
      }
    }
  });
}

MuteEndpoint::~MuteEndpoint() {
  // Must precede the join, as the thread may be blocked in WaitForConnection.
  stop_.Wake();
  if (acceptor_.joinable()) acceptor_.join();
  unsetenv("LUMIVOX_RPC_CALL_TIMEOUT_MS");
}

}  // namespace lvtest
