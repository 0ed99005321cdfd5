#include <log/log.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

#include "common/call_state.h"
#include "common/heap_buffer.h"
#include "common/socket_io.h"
#include "platform/platform.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"

// Constructed when the library is loaded, destroyed at unload or exit. The adaptor itself is
// never destroyed.
RilAdaptor* RilAdaptor::sInstance = nullptr;
// android::Mutex is the interface's type for sMutex; its constructor only calls
// pthread_mutex_init, which throws nothing, though it is not declared noexcept.
android::Mutex RilAdaptor::sMutex;  // NOLINT(cert-err58-cpp)

namespace {

// Inside an exchange: a failed send of the frame, `before` bytes of it having gone out already
// and `sent` of this piece, `error` the failed system call's errno (0 when none failed).
__attribute__((noinline, cold)) void RecordSendFailure(rsu::CallState& call, size_t sent, int error,
                                                       size_t before) {
  // A short send of a blocking socket is one that its time-out ended.
  if (call.deadline_ns != 0 && (error == 0 || rsu::IsTimeoutErrno(error))) call.expired = true;
  call.cause.sent = (before > 0 || sent > 0) ? RSU_SENT_PART : RSU_SENT_NOTHING;
  rsu::SetFailure(&call, RSU_CAUSE_SEND_FAILED, RSU_STEP_SEND, error);
}

// SendExactly under a time limit. The limit is checked before each piece goes out, so a call
// whose limit has passed sends nothing more; a piece that would wait is sent once poll finds room,
// and a send the socket took only in part goes on with the rest (a blocking send does the same
// inside the kernel). MSG_DONTWAIT leaves the descriptor blocking for everyone else.
__attribute__((noinline)) bool SendBounded(rsu::CallState& call, int fd, const void* data,
                                           size_t size, size_t before) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    if (rsu::StopsHere(&call)) {
      RecordSendFailure(call, done, 0, before);
      return false;
    }
    const ssize_t sent = send(fd, bytes + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        rsu::WaitReady(fd, POLLOUT, call)) {
      continue;
    }
    RecordSendFailure(call, done, errno, before);
    return false;
  }
  return true;
}

// A send counts only when it wrote exactly `size` bytes; a partial send is not resumed. Inside an
// exchange (`call`, the exchange's state, else null) with a time limit, the send is bounded by the
// time left.
bool SendExactly(rsu::CallState* call, int fd, const void* data, size_t size, size_t before) {
  if (call != nullptr && call->deadline_ns != 0) return SendBounded(*call, fd, data, size, before);
  const ssize_t sent = rsu::SendOnce(fd, data, size);
  if (sent == static_cast<ssize_t>(size)) return true;
  if (call != nullptr) {
    RecordSendFailure(*call, sent > 0 ? static_cast<size_t>(sent) : 0, sent < 0 ? errno : 0,
                      before);
  }
  return false;
}

// The connect under a time limit: SO_SNDTIMEO bounds the wait of a stream connect to a full
// listen backlog (a local connect has nothing to poll for). Neither a signal nor that time-out
// ends the attempt before the limit: an interrupted or timed-out local connect has not reached the
// daemon's queue, so it is made again, on the same socket, with the time left, until it connects,
// fails otherwise, or the limit passes. (The time-out is a timer-wheel one, which may end late by
// up to an eighth: BoundConnect sets a share of the time left that keeps it short of the limit.)
int ConnectBounded(rsu::CallState& call, int fd) {
  for (;;) {
    rsu::BoundConnect(fd, call);
    const int rc = rsu::platform::ConnectReserved(fd, rsu::protocol::kSocketName);
    if (rc >= 0 || (errno != EINTR && !rsu::IsTimeoutErrno(errno))) return rc;
    if (rsu::StopsHere(&call)) {
      errno = EAGAIN;  // as the time-out gives
      return -1;
    }
  }
}

// socket_local_client makes its socket without close-on-exec, so a host that forks and execs on
// another thread during an exchange would hand the child a live connection to the RIL daemon. The
// socket is made here with SOCK_CLOEXEC and connected by the platform layer to the same address
// (libcutils in the vendor flavour, a plain connect in the NDK one: src/platform/platform.h); the
// system calls are socket_local_client's, one socket and one connect. Returns the descriptor, or
// -1 (as socket_local_client would) with nothing left open.
//
// Inside an exchange the failure's errno goes to the cause; with a time limit, the connect is
// bounded by the time left (ConnectBounded).
int ConnectCloseOnExec() {
  rsu::CallState* const call = rsu::gExchangeCall;
  const int fd = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    rsu::SetFailure(call, RSU_CAUSE_CONNECT_FAILED, RSU_STEP_CONNECT, errno);
    return -1;
  }
  const bool bounded = call != nullptr && call->deadline_ns != 0;
  const int rc = bounded
                     ? ConnectBounded(*call, fd)
                     : rsu::platform::ConnectReserved(fd, rsu::protocol::kSocketName);
  if (rc < 0) {
    const int error = errno;
    close(fd);
    if (call != nullptr) {
      if (bounded) rsu::NoteSocketFailure(*call, error);
      rsu::SetFailure(call, RSU_CAUSE_CONNECT_FAILED, RSU_STEP_CONNECT, error);
    }
    return -1;
  }
  return fd;
}

// A host may fork on one thread while another holds sMutex; its child would have the mutex locked
// by a thread it does not have, and every later call there would wait for ever. sMutex is only
// ever held for a test-and-create, so the forking thread takes it before the fork and releases it
// after, on both sides. In the child the one thread is the copy of the thread that locked it, so
// the unlock is the owner's (a normal mutex needs nothing more).
void LockBeforeFork() ACQUIRE(RilAdaptor::sMutex) { RilAdaptor::sMutex.lock(); }
void UnlockAfterFork() RELEASE(RilAdaptor::sMutex) { RilAdaptor::sMutex.unlock(); }

pthread_once_t sForkHandlersOnce = PTHREAD_ONCE_INIT;
// Without handlers (no memory for them) a fork is as it was before them.
void RegisterForkHandlers() {
  (void)pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
}

}  // namespace

RilAdaptor::RilAdaptor() : mSocketFd(-1), mClientFd(-1) {}

// Closes nothing: the connection belongs to the disconnect steps alone.
RilAdaptor::~RilAdaptor() {}

RilAdaptor* RilAdaptor::getInstance() {
  // At first use rather than at load, but before sMutex is first taken: a fork during that first
  // use is covered too.
  pthread_once(&sForkHandlersOnce, RegisterForkHandlers);
  android::Mutex::Autolock lock(sMutex);
  if (sInstance == nullptr) sInstance = new (std::nothrow) RilAdaptor();
  return sInstance;
}

bool RilAdaptor::setUp(int arg) {
  RSU_LOG(RSU_LINE_SETUP, arg);
  return true;
}

void RilAdaptor::shutDown(int arg) { RSU_LOG(RSU_LINE_SHUTDOWN, arg); }

bool RilAdaptor::connect() {
  RSU_LOG(RSU_LINE_CONNECT);
  const int fd = ConnectCloseOnExec();
  if (fd < 0) {
    RSU_LOG(RSU_LINE_CONNECT_FAILED, fd);
    return false;
  }
  mSocketFd = fd;
  mClientFd = fd;
  RSU_LOG(RSU_LINE_CONNECT_RESULT, 1, fd);
  return true;
}

bool RilAdaptor::disconnect() {
  RSU_LOG(RSU_LINE_DISCONNECT);
  if (mClientFd == -1) {
    RSU_LOG(RSU_LINE_DISCONNECT_NOT_CONNECTED);
    return false;
  }
  // Error priority on purpose: this line marks every close of the modem connection.
  RSU_LOG(RSU_LINE_DISCONNECT_FD, mClientFd);
  close(mClientFd);
  mSocketFd = -1;
  mClientFd = -1;
  return true;
}

int RilAdaptor::getClientFd() { return mClientFd; }

bool RilAdaptor::sendRequest(int slotId, int reqCode, int reqType, const char* data, int dataSize) {
  RSU_LOG(RSU_LINE_SEND_START, slotId, reqType, dataSize);
  if (mClientFd == -1 && !connect()) {
    RSU_LOG(RSU_LINE_SEND_NOT_CONNECTED);
    return false;
  }
  // The refusals below leave the connection open: the caller's disconnect closes it.
  if (!rsu::HeaderValuesInRange(reqCode, reqType)) {
    RSU_LOG(RSU_LINE_SEND_INVALID, reqCode, reqType);
    rsu::SetFailure(rsu::gExchangeCall, RSU_CAUSE_HEADER_OUT_OF_RANGE, RSU_STEP_SEND, 0);
    return false;
  }
  if (!rsu::SlotInRange(slotId)) {
    RSU_LOG(RSU_LINE_SEND_SLOT);
    return false;
  }
  const int64_t payloadBytes = rsu::PayloadBytes(data, dataSize);
  const int64_t length = rsu::CommandLength(payloadBytes);
  if (length >= rsu::protocol::kCommandLengthLimit) {
    RSU_LOG(RSU_LINE_SEND_TOO_LONG, static_cast<int>(std::min<int64_t>(length, INT_MAX)));
    rsu::SetFailure(rsu::gExchangeCall, RSU_CAUSE_PAYLOAD_TOO_LONG, RSU_STEP_SEND, 0);
    return false;
  }
  const int32_t commandLength = static_cast<int32_t>(length);

  bool sent = false;
  RSU_LOG(RSU_LINE_SEND_ARG_COUNT, rsu::protocol::kArgCount, mClientFd);
  constexpr size_t kCountBytes = sizeof(rsu::protocol::kArgCount);
  // The exchange's state, looked up once for the three sends (a thread-local read in a shared
  // library is a call).
  rsu::CallState* const call = rsu::gExchangeCall;
  if (!SendExactly(call, mClientFd, &rsu::protocol::kArgCount, kCountBytes, 0)) {
    RSU_LOG(RSU_LINE_SEND_ARG_COUNT_FAILED);
  } else {
    RSU_LOG(RSU_LINE_SEND_LENGTH, commandLength);
    if (!SendExactly(call, mClientFd, &commandLength, sizeof(commandLength), kCountBytes)) {
      RSU_LOG(RSU_LINE_SEND_LENGTH_FAILED);
    } else {
      // malloc rather than new (std::nothrow): the same block without the exception frame that
      // libstdc++ wraps around the allocation.
      rsu::HeapBuffer command(static_cast<char*>(malloc(static_cast<size_t>(commandLength))));
      if (!command) {
        RSU_LOG(RSU_LINE_SEND_MALLOC_FAILED);
        if (call != nullptr) {
          call->cause.sent = RSU_SENT_PART;  // the count and the length went
          rsu::SetFailure(call, RSU_CAUSE_NO_MEMORY, RSU_STEP_SEND, 0);
        }
      } else {
        rsu::BuildCommand(slotId, reqCode, reqType, reinterpret_cast<const uint8_t*>(data),
                          payloadBytes, command.get());
        if (is_debuggable()) {
          RSU_LOG(RSU_LINE_SEND_COMMAND, command.get());
        } else {
          RSU_LOG(RSU_LINE_SEND_COMMAND_REDACTED);
        }
        sent = SendExactly(call, mClientFd, command.get(), static_cast<size_t>(commandLength),
                           kCountBytes + sizeof(commandLength));
        if (!sent) RSU_LOG(RSU_LINE_SEND_COMMAND_FAILED);
        RSU_LOG(RSU_LINE_SEND_FREE);
      }
    }
  }
  if (sent) return true;

  RSU_LOG(RSU_LINE_SEND_DISCONNECT);
  disconnect();
  return false;
}

void RilAdaptor::sendResponse(const char* buffer, int length) {
  if (buffer == nullptr) return;
  // A negative length would reach the kernel as a huge size and send whatever lies past buffer.
  const ssize_t sent = length < 0 ? -1 : rsu::SendOnce(mSocketFd, buffer, length);
  RSU_LOG(RSU_LINE_SEND_RESPONSE, static_cast<int>(sent));
}

// The socket facade: plain C names over the process-wide adaptor.

extern "C" int setUp(int arg) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  if (adaptor == nullptr) return -1;
  adaptor->setUp(arg);
  return 0;
}

extern "C" int connectTarget(void) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  return adaptor != nullptr && adaptor->connect() ? 0 : -1;
}

extern "C" int getClientFd(void) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  return adaptor != nullptr ? adaptor->getClientFd() : -1;
}

extern "C" void disconnectTarget(void) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  if (adaptor != nullptr) adaptor->disconnect();
}

extern "C" int sendRequest(int slotId, int reqCode, int reqType, const char* data, int dataSize) {
  RilAdaptor* adaptor = RilAdaptor::getInstance();
  return adaptor != nullptr && adaptor->sendRequest(slotId, reqCode, reqType, data, dataSize) ? 0
                                                                                              : -1;
}
