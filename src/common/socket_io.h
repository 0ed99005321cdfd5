// Byte moving on a connected stream socket, shared by the client and the test peers.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace rsu {

// One send with MSG_NOSIGNAL, so a peer that has gone away gives EPIPE instead of killing the
// process; retried when a signal interrupts it before any byte went out.
ssize_t SendOnce(int fd, const void* data, size_t size);

// Receives until `size` bytes have arrived, the peer closes, or a real error occurs; EINTR is
// retried. Makes no receive for size 0. Returns the total received, which is below `size` when the
// peer closed early, or -1 when an error came before any byte (errno tells which).
ssize_t RecvFully(int fd, void* data, size_t size);

}  // namespace rsu
