#include "common/socket_io.h"

#include <errno.h>
#include <sys/socket.h>

namespace rsu {

ssize_t SendOnce(int fd, const void* data, size_t size) {
  ssize_t sent;
  do {
    sent = send(fd, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t RecvFully(int fd, void* data, size_t size) {
  // A receive of 0 bytes on a Unix stream socket waits for data or the peer's close, so an
  // empty body is taken as complete without one.
  char* out = static_cast<char*>(data);
  size_t total = 0;
  while (total < size) {
    ssize_t got = recvfrom(fd, out + total, size - total, 0, nullptr, nullptr);
    if (got < 0) {
      if (errno == EINTR) continue;
      return total > 0 ? static_cast<ssize_t>(total) : -1;
    }
    if (got == 0) break;  // peer closed
    total += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(total);
}

}  // namespace rsu
