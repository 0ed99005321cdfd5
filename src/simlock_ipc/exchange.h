// One exchange with the RIL daemon under the process-wide lock. Internal to the library.
#pragma once

#include <pthread.h>
#include <stdint.h>

namespace rsu {

// Held for a whole exchange, from a successful try-lock until after the disconnect.
extern pthread_mutex_t s_mutex_operation;

// Reads one reply frame on fd and decodes it into out[0..buffer_len). *recv_length must be 0 on
// entry. With redactBody (the shared key) the body is never logged, whatever the build, and the
// bytes received are wiped before their memory is released. The memory taken follows the bytes
// that arrive, not the length the peer announces.
int recv_data(int fd, uint8_t* out, uint32_t buffer_len, int32_t* recv_length, bool redactBody);

// Connect, send the command for slot 0, receive and decode the reply, disconnect. Returns the
// result code of the exchange.
int executeRequest(int request_code, int request_type, const uint8_t* payload, int payload_len,
                   uint8_t* out, int buffer_len);

}  // namespace rsu
