// Byte moving on a connected stream socket, shared by the client and the test peers. Inline: an
// exchange makes five of these calls, each a thin loop around one system call.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace rsu {

// One send with MSG_NOSIGNAL, so a peer that has gone away gives EPIPE instead of killing the
// process; retried when a signal interrupts it before any byte went out.
inline ssize_t SendOnce(int fd, const void* data, size_t size) {
  ssize_t sent;
  do {
    sent = send(fd, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

// Receives until `size` bytes have arrived, the peer closes, or a real error occurs; EINTR is
// retried. Makes no receive for size 0. Returns the total received, which is below `size` when the
// peer closed early, or -1 when an error came before any byte (errno tells which).
inline ssize_t RecvFully(int fd, void* data, size_t size) {
  // A receive of 0 bytes on a Unix stream socket waits for data or the peer's close, so an
  // empty body is taken as complete without one.
  char* out = static_cast<char*>(data);
  size_t total = 0;
  while (total < size) {
    const ssize_t got = recvfrom(fd, out + total, size - total, 0, nullptr, nullptr);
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
