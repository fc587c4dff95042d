// Writing to a connected stream socket, shared by the RPC run-time and the control socket.
#pragma once

#include <cstddef>

namespace platform {

// Sends all `size` bytes, again after an interruption or a partial write, without SIGPIPE when the
// peer has gone. False when the connection fails or has been closed before all were sent.
bool SendAll(int fd, const void* bytes, std::size_t size);

}  // namespace platform
