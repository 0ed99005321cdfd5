#include "common/log_tags.h"
#define LOG_TAG RSU_TAG_SIMLOCK

#include <errno.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <utils/Mutex.h>  // the thread-safety annotations

#include <memory>

#include "common/heap_buffer.h"
#include "common/socket_io.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "simlock_ipc/exchange.h"
#include "simlock_ipc/reply.h"

namespace rsu {

pthread_mutex_t s_mutex_operation = PTHREAD_MUTEX_INITIALIZER;

namespace {

// s_mutex_operation as clang's thread-safety analysis sees it. pthread_mutex_t carries no
// capability annotation, so this stateless handle carries one and makes the only calls that take
// and release the mutex; the analysis takes them at their word (it does not look inside a
// capability's own members).
class CAPABILITY("mutex") OperationMutex {
 public:
  // One try-lock, never a blocking wait: pthread_mutex_trylock's result, 0 when taken.
  int tryLock() TRY_ACQUIRE(0) { return pthread_mutex_trylock(&s_mutex_operation); }
  int unlock() RELEASE() { return pthread_mutex_unlock(&s_mutex_operation); }
};
OperationMutex sOperationMutex;

// malloc and then a fill rather than calloc: glibc's calloc never takes a small block from the
// per-thread cache that malloc uses, and costs about twice as much. The empty asm keeps the
// compiler from merging the two back into calloc.
void ZeroFill(char* buffer, size_t size) {
  asm volatile("" : : "r"(buffer) : "memory");
  memset(buffer, 0, size);
}

// Sleeps the whole interval even when signals interrupt it, so the wait for the lock keeps its
// bound.
void SleepMicros(long micros) {
  timespec remaining = {micros / 1000000, (micros % 1000000) * 1000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

// One try-lock first, then retries 50 ms apart; never a blocking wait, so callers form no queue.
// True when the lock is held. The analysis trusts that: it does not check a try-lock function's
// own body.
bool AcquireOperationLock() TRY_ACQUIRE(true, sOperationMutex) {
  int rc = sOperationMutex.tryLock();
  ALOGD("try lock returns %d", rc);
  if (rc == 0) return true;
  for (unsigned retries = 0;; ++retries) {
    ALOGD("s_mutex_operation lock unsuccessful: %d", static_cast<int>(retries));
    if (retries == kLockRetries) return false;
    SleepMicros(kLockRetryMicros);
    rc = sOperationMutex.tryLock();
    ALOGD("try lock returns %d", rc);
    if (rc == 0) return true;
  }
}

}  // namespace

int recv_data(int fd, uint8_t* out, uint32_t buffer_len, int32_t* recv_length, bool redactBody) {
  if (out == nullptr) {
    ALOGE("[recv_data] buff is null or data length is wrong.");
    return -4;
  }
  int ret = -1;
  errno = 0;
  ssize_t got = RecvFully(fd, recv_length, sizeof(*recv_length));
  if (got != static_cast<ssize_t>(sizeof(*recv_length))) {
    ALOGE("recv_data: recv data length error, ret=%d, error=%d", static_cast<int>(got), errno);
  } else {
    const int32_t bodyLength = *recv_length;
    ALOGI("(recv-1). recv data length: %d, buffer length: %d", bodyLength,
          static_cast<int>(buffer_len));
    const size_t bodySize = static_cast<size_t>(bodyLength) + 1;
    HeapBuffer body(bodyLength < 0 ? nullptr : static_cast<char*>(malloc(bodySize)));
    if (!body) {
      ALOGE("recv_data: alloc outBuffer failed!");
    } else {
      ZeroFill(body.get(), bodySize);
      errno = 0;
      got = RecvFully(fd, body.get(), static_cast<size_t>(bodyLength));
      if (got != bodyLength) {
        ALOGE("recv_data: recv data length error, ret=%d, error=%d", static_cast<int>(got), errno);
      } else {
        if (!redactBody && is_debuggable()) {
          ALOGI("(recv-2). received data: %s", body.get());
        } else {
          ALOGI("(recv-2). received data: ***");
        }
        ret = DecodeReply(body.get(), out, buffer_len, recv_length);
      }
    }
  }
  ALOGI("[recv_data] ret=%d, recv_length=%d.", ret, *recv_length);
  return ret;
}

int executeRequest(int request_code, int request_type, const uint8_t* payload, int payload_len,
                   uint8_t* out, int buffer_len) {
  if (setUp(0) != 0) {
    ALOGE("setUp failed!");
    return -1;
  }
  if (!AcquireOperationLock()) {
    ALOGE("s_mutex_operation lock failed !!!");
    ALOGI("executeRequest: ret: %d", -1);
    return -1;
  }
  ALOGI("s_mutex_operation lock Successful");

  int result = -1;
  if (connectTarget() != 0) {
    ALOGE("connectTarget failed!");
  } else if (sendRequest(0, request_code, request_type, reinterpret_cast<const char*>(payload),
                         payload_len) != 0) {
    ALOGE("sendRequest failed !!!");
  } else {
    const int fd = getClientFd();
    int32_t recv_length = 0;
    // The shared key is a secret: its reply body is never logged.
    const int ret = recv_data(fd, out, static_cast<uint32_t>(buffer_len), &recv_length,
                              request_type == kTypeGetSharedKey);
    result = ret != 0 ? ret : recv_length;
  }

  // Close before unlocking, so no exchange leaves its connection to the next one.
  disconnectTarget();
  const int unlocked = sOperationMutex.unlock();
  ALOGI("s_mutex_operation unlock Successful: %d", unlocked);
  ALOGI("executeRequest: ret: %d", result);
  return result;
}

}  // namespace rsu
