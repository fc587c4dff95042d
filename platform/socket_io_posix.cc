/*
 * Keeps calling send() on the unsent tail; a full buffer on a non-blocking socket (EAGAIN) counts
 * as failure, perhaps with part already sent.
 */
#include "platform/socket_io.h"

#include <errno.h>
#include <sys/socket.h>

namespace platform {

bool SendAll(int fd, const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, at + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform
