#include "simlock_ipc/exchange.h"

#include <errno.h>
#include <log/log.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <utils/Mutex.h>  // the thread-safety annotations

#include <algorithm>
#include <atomic>
#include <new>

#include "common/call_state.h"
#include "common/heap_buffer.h"
#include "common/secret.h"
#include "common/socket_io.h"
#include "protocol/causes.h"
#include "protocol/limits.h"
#include "protocol/log_lines.h"
#include "protocol/operations.h"
#include "ril_client_adaptor/command.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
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

// How far the exchange that holds s_mutex_operation has gone, for a child that the host forks
// meanwhile: that child has the lock held and the connection open, but not the thread that would
// release and close them.
enum class ExchangeStage : int {
  kNone,     // no exchange between its lock and its disconnect
  kRunning,  // the adaptor's connection, if any, is the exchange's and still open
  kClosing,  // the disconnect may have closed it, and its number may name another file by now
};
std::atomic<ExchangeStage> sExchangeStage{ExchangeStage::kNone};

// Runs in the child after the adaptor's own handler, which registered first (setUp comes before
// this one is registered) and released sMutex there. The parent is not touched, and nothing is
// logged.
void ForgetExchangeInChild() {
  gExchangeCall = nullptr;  // the state of a thread the child does not have
  const ExchangeStage stage = sExchangeStage.exchange(ExchangeStage::kNone);
  if (stage != ExchangeStage::kNone) {
    RilAdaptor* adaptor = RilAdaptor::getInstance();  // made by the exchange's setUp
    const int fd = adaptor != nullptr ? adaptor->getClientFd() : -1;
    if (stage == ExchangeStage::kRunning && fd != -1) close(fd);
    // Not connected, as when it was made (its destructor does nothing).
    if (adaptor != nullptr) new (adaptor) RilAdaptor();
  }
  // A lock held here is held by a thread this process does not have: unlocking is for its owner
  // alone, so the mutex is made anew, as the static initialiser made it.
  if (pthread_mutex_trylock(&s_mutex_operation) == 0) {
    pthread_mutex_unlock(&s_mutex_operation);
  } else {
    pthread_mutex_init(&s_mutex_operation, nullptr);
  }
}

pthread_once_t sForkHandlerOnce = PTHREAD_ONCE_INIT;
// Without the handler (no memory for it) a fork is as it was before it.
void RegisterForkHandler() { (void)pthread_atfork(nullptr, nullptr, ForgetExchangeInChild); }

// The first wait of a reply, the daemon's answer time, sleeps in the receive itself when the limit
// is far: SO_RCVTIMEO is a timer-wheel time-out, far cheaper to arm than poll's high-resolution
// one, but the wheel may end it up to an eighth late, so it is set to seven eighths of the time
// left and the rest, if the daemon is that slow, is waited for in poll. Returns what the receive
// returned, or -1 with errno EAGAIN when the limit is too near for it (the caller then polls).
ssize_t TickedReceive(CallState& call, int fd, char* out, size_t size) {
  const int64_t left = DeadlinePassed(call) ? 0 : RemainingMicros(call);
  if (left < kTickedWaitMicros) {
    errno = EAGAIN;
    return -1;
  }
  BoundReceive(fd, left - left / 8);
  return recvfrom(fd, out, size, 0, nullptr, nullptr);
}

// RecvFully for a call with a time limit: a receive that would wait waits in a poll of the time
// left instead (precise, and a signal resumes it with what is left; the limit is checked before
// every retry), and one that the limit ends marks the call expired. Bytes that arrived before it
// are kept. With `wait_first` (the reply's length, which the daemon has rarely sent yet) the first
// receive is TickedReceive's. MSG_DONTWAIT leaves the descriptor blocking.
__attribute__((noinline)) ssize_t RecvFullyBounded(CallState& call, int fd, void* data,
                                                   size_t size, bool wait_first) {
  char* out = static_cast<char*>(data);
  size_t total = 0;
  bool ready = true;
  if (wait_first) {
    const ssize_t got = TickedReceive(call, fd, out, size);
    if (got == 0) return 0;  // peer closed
    if (got > 0) total = static_cast<size_t>(got);
    if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      NoteSocketFailure(call, errno);
      return -1;
    }
    ready = got > 0;
  }
  while (total < size) {
    if (!ready && !WaitReady(fd, POLLIN, call)) break;
    const ssize_t got = recvfrom(fd, out + total, size - total, MSG_DONTWAIT, nullptr, nullptr);
    if (got < 0) {
      ready = false;
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      break;
    }
    if (got == 0) return static_cast<ssize_t>(total);  // peer closed
    total += static_cast<size_t>(got);
  }
  if (total == size) return static_cast<ssize_t>(total);
  NoteSocketFailure(call, errno);
  return total > 0 ? static_cast<ssize_t>(total) : -1;
}

// The exchange's receives: RecvFully, bounded when the call has a time limit.
inline ssize_t Receive(CallState* call, int fd, void* data, size_t size, bool wait_first = false) {
  if (call == nullptr || call->deadline_ns == 0) return RecvFully(fd, data, size);
  return RecvFullyBounded(*call, fd, data, size, wait_first);
}

// The reply body takes memory as its bytes arrive, not as its length is announced: a peer that
// announces 2 GiB and sends 4 bytes must not cost the host 2 GiB. Nothing is zero-filled; the one
// terminator goes after the last byte, which gives the text that the body would have had in a
// zeroed buffer.
//
// A body of up to kHeapBodyBytes (every usual reply) is one malloc block and one receive.
constexpr int32_t kHeapBodyBytes = 64 * 1024;

// A longer body lives in an anonymous mapping that starts at twice that and doubles, by mremap,
// whenever it fills while more is announced: the kernel moves the pages rather than copying them
// and gives pages only where bytes land, so the resident memory is the bytes received whatever the
// allocator, and no copy of them is left behind.
//
// A secret body (the shared key) is wiped before its memory is released, over the bytes that
// arrived only, so the untouched rest of a large mapping stays untouched.
class MappedBody {
 public:
  // What Receive returns when the mapping could not grow.
  static constexpr ssize_t kNoMemory = -2;

  explicit MappedBody(bool secret) : secret_(secret) {}
  ~MappedBody() {
    if (data_ == nullptr) return;
    if (secret_) WipeSecret(data_, received_);
    munmap(data_, mapped_);
  }
  MappedBody(const MappedBody&) = delete;
  MappedBody& operator=(const MappedBody&) = delete;

  // Maps the first room for a body of `length` bytes. False when there is no memory.
  bool Start(size_t length) {
    length_ = length;
    const size_t size = std::min(2 * static_cast<size_t>(kHeapBodyBytes), length + 1);
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    Hold(mapping, size);
    return true;
  }

  // Receives until the whole body has arrived, the peer closes or an error occurs, and ends what
  // arrived with a zero byte. Returns what RecvFully would for the whole body (the count
  // received, or -1 when an error came before any byte, errno telling which), or kNoMemory.
  ssize_t Receive(CallState* call, int fd) {
    for (;;) {
      const size_t wanted = room_ - received_;
      const ssize_t got = rsu::Receive(call, fd, data_ + received_, wanted);
      if (got < 0 && received_ == 0) return -1;
      if (got > 0) received_ += static_cast<size_t>(got);
      if (got < 0 || static_cast<size_t>(got) < wanted || received_ == length_) break;
      if (!Grow()) return kNoMemory;
    }
    data_[received_] = '\0';
    return static_cast<ssize_t>(received_);
  }

  char* text() { return data_; }

 private:
  void Hold(void* mapping, size_t size) {
    data_ = static_cast<char*>(mapping);
    mapped_ = size;
    room_ = size - 1;
  }

  bool Grow() {
    const size_t size = std::min(2 * mapped_, length_ + 1);
    const int savedErrno = errno;  // the closing receive's errno is the one reported
    void* grown = mremap(data_, mapped_, size, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;  // the old mapping stays, released by the destructor
    errno = savedErrno;
    Hold(grown, size);
    return true;
  }

  const bool secret_;
  char* data_ = nullptr;
  size_t mapped_ = 0;
  size_t length_ = 0;    // announced
  size_t room_ = 0;      // body bytes the mapping holds, its terminator not counted
  size_t received_ = 0;  // body bytes that arrived
};

// What follows the receive of either kind of body, given what the receive returned.
inline int DecodeReceivedBody(CallState* call, ssize_t got, int32_t bodyLength, char* body,
                              uint8_t* out, uint32_t buffer_len, int32_t* recv_length,
                              bool redactBody) {
  if (call != nullptr) call->cause.received = got > 0 ? static_cast<int>(got) : 0;
  if (got != bodyLength) {
    const int error = errno;
    RSU_LOG(RSU_LINE_RECV_LENGTH_ERROR, static_cast<int>(got), error);
    SetFailure(call, RSU_CAUSE_REPLY_CUT_SHORT, RSU_STEP_RECEIVE, error);
    return -1;
  }
  if (!redactBody && is_debuggable()) {
    RSU_LOG(RSU_LINE_RECV_DATA, body);
  } else {
    RSU_LOG(RSU_LINE_RECV_DATA_REDACTED);
  }
  const Decoded decoded = DecodeReply(body, out, buffer_len, recv_length);
  if (call != nullptr) {
    SetCause(&call->cause, decoded.kind, RSU_STEP_DECODE);
    call->cause.modem_code = decoded.modem_code;
    call->cause.needed_len = decoded.needed_len;
  }
  return decoded.ret;
}

// The rest of recv_data for a body longer than kHeapBodyBytes, whose length *recv_length holds;
// out of line, to keep the usual reply's path short.
__attribute__((noinline)) int RecvMappedBody(CallState* call, int fd, uint8_t* out,
                                             uint32_t buffer_len, int32_t* recv_length,
                                             bool redactBody) {
  const int32_t bodyLength = *recv_length;
  MappedBody body(/*secret=*/redactBody);
  if (!body.Start(static_cast<size_t>(bodyLength))) {
    RSU_LOG(RSU_LINE_RECV_ALLOC_FAILED);
    SetFailure(call, RSU_CAUSE_NO_MEMORY, RSU_STEP_RECEIVE, 0);
    return -1;
  }
  errno = 0;
  const ssize_t got = body.Receive(call, fd);
  if (got == MappedBody::kNoMemory) {
    RSU_LOG(RSU_LINE_RECV_ALLOC_FAILED);
    SetFailure(call, RSU_CAUSE_NO_MEMORY, RSU_STEP_RECEIVE, 0);
    return -1;
  }
  return DecodeReceivedBody(call, got, bodyLength, body.text(), out, buffer_len, recv_length,
                            redactBody);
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
// With a time limit, the wait also ends once the limit has passed (the call is then expired), and
// no sleep goes past it.
bool AcquireOperationLock(CallState& call) TRY_ACQUIRE(true, sOperationMutex) {
  int rc = sOperationMutex.tryLock();
  RSU_LOG(RSU_LINE_TRY_LOCK, rc);
  if (rc == 0) return true;
  for (unsigned retries = 0;; ++retries) {
    RSU_LOG(RSU_LINE_LOCK_UNSUCCESSFUL, static_cast<int>(retries));
    call.cause.lock_retries = static_cast<int>(retries);
    if (retries == protocol::kLockRetries) return false;
    long sleep = protocol::kLockRetryMicros;
    if (call.deadline_ns != 0) {
      if (DeadlinePassed(call)) {
        call.expired = true;
        return false;
      }
      sleep = static_cast<long>(std::min<int64_t>(sleep, RemainingMicros(call)));
    }
    SleepMicros(sleep);
    rc = sOperationMutex.tryLock();
    RSU_LOG(RSU_LINE_TRY_LOCK, rc);
    if (rc == 0) {
      call.cause.lock_retries = static_cast<int>(retries + 1);
      return true;
    }
  }
}

// The line of a call that its time limit ended, after the lines of the step it ended in; no
// other call writes it.
void NoteDeadline(const CallState& call) {
  if (!call.expired || call.cause.kind != RSU_CAUSE_DEADLINE) return;
  RSU_LOG(RSU_LINE_DEADLINE, call.timeout_ms, protocol::StepName(call.cause.step));
}

}  // namespace

int recv_data(int fd, uint8_t* out, uint32_t buffer_len, int32_t* recv_length, bool redactBody) {
  CallState* const call = gExchangeCall;
  if (out == nullptr) {
    RSU_LOG(RSU_LINE_RECV_NULL_BUFFER);
    SetFailure(call, RSU_CAUSE_NULL_BUFFER, RSU_STEP_RECEIVE, 0);
    return MODEM_STATUS_BUFFER_ERROR;
  }
  int ret = -1;
  errno = 0;
  ssize_t got = Receive(call, fd, recv_length, sizeof(*recv_length), /*wait_first=*/true);
  if (got != static_cast<ssize_t>(sizeof(*recv_length))) {
    const int error = errno;
    RSU_LOG(RSU_LINE_RECV_LENGTH_ERROR, static_cast<int>(got), error);
    if (call != nullptr) {
      call->cause.received = got > 0 ? static_cast<int>(got) : 0;
      SetFailure(call, got > 0 ? RSU_CAUSE_LENGTH_CUT_SHORT : RSU_CAUSE_NO_REPLY,
                 RSU_STEP_RECEIVE, error);
    }
  } else {
    const int32_t bodyLength = *recv_length;
    if (call != nullptr) call->cause.reply_len = bodyLength;
    RSU_LOG(RSU_LINE_RECV_LENGTH, bodyLength, static_cast<int>(buffer_len));
    // The shared key is the one secret a reply carries: its body is never logged, and wiped.
    if (bodyLength > kHeapBodyBytes) {
      ret = RecvMappedBody(call, fd, out, buffer_len, recv_length, redactBody);
    } else {
      HeapBuffer body(bodyLength < 0
                          ? nullptr
                          : static_cast<char*>(malloc(static_cast<size_t>(bodyLength) + 1)));
      if (!body) {
        RSU_LOG(RSU_LINE_RECV_ALLOC_FAILED);
        SetFailure(call, bodyLength < 0 ? RSU_CAUSE_BAD_REPLY_LENGTH : RSU_CAUSE_NO_MEMORY,
                   RSU_STEP_RECEIVE, 0);
      } else {
        errno = 0;
        got = Receive(call, fd, body.get(), static_cast<size_t>(bodyLength));
        if (got == bodyLength) body.get()[bodyLength] = '\0';
        ret = DecodeReceivedBody(call, got, bodyLength, body.get(), out, buffer_len, recv_length,
                                 redactBody);
        if (redactBody && got > 0) WipeSecret(body.get(), static_cast<size_t>(got));
      }
    }
  }
  RSU_LOG(RSU_LINE_RECV_RESULT, ret, *recv_length);
  return ret;
}

int executeRequest(int request_code, int request_type, const uint8_t* payload, int payload_len,
                   uint8_t* out, int buffer_len) {
  CallState& call = ThisThreadCall();
  if (setUp(0) != 0) {
    RSU_LOG(RSU_LINE_SETUP_FAILED);
    SetFailure(&call, RSU_CAUSE_SETUP_FAILED, RSU_STEP_SETUP, 0);
    return -1;
  }
  // Before the exchange lock is first taken; after setUp, so the adaptor's handlers come first.
  pthread_once(&sForkHandlerOnce, RegisterForkHandler);
  if (!AcquireOperationLock(call)) {
    RSU_LOG(RSU_LINE_LOCK_FAILED);
    SetFailure(&call, RSU_CAUSE_LOCK_BUSY, RSU_STEP_LOCK, 0);
    NoteDeadline(call);
    RSU_LOG(RSU_LINE_EXECUTE_RESULT, -1);
    return -1;
  }
  RSU_LOG(RSU_LINE_LOCK_SUCCESSFUL);

  int result = -1;
  gExchangeCall = &call;
  sExchangeStage = ExchangeStage::kRunning;
  // The socket client records the failures it knows the detail of; these are the fallbacks.
  if (StopsHere(&call)) {
    // The limit passed before the connect (the lock came at the end of the wait): nothing is
    // tried, so no connect line is written and nothing reaches the daemon.
    SetFailure(&call, RSU_CAUSE_DEADLINE, RSU_STEP_CONNECT, 0);
  } else if (connectTarget() != 0) {
    RSU_LOG(RSU_LINE_CONNECT_TARGET_FAILED);
    if (call.cause.kind == RSU_CAUSE_NONE) {
      SetFailure(&call, RSU_CAUSE_CONNECT_FAILED, RSU_STEP_CONNECT, 0);
    }
  } else if (sendRequest(0, request_code, request_type, reinterpret_cast<const char*>(payload),
                         payload_len) != 0) {
    RSU_LOG(RSU_LINE_SEND_REQUEST_FAILED);
    if (call.cause.kind == RSU_CAUSE_NONE) {
      SetFailure(&call, RSU_CAUSE_SEND_FAILED, RSU_STEP_SEND, 0);
    }
  } else {
    call.cause.sent = RSU_SENT_WHOLE;
    const int fd = getClientFd();
    int32_t recv_length = 0;
    // The shared key is a secret: its reply body is never logged.
    const int ret = recv_data(fd, out, static_cast<uint32_t>(buffer_len), &recv_length,
                              request_type == protocol::kTypeGetSharedKey);
    result = ret != 0 ? ret : recv_length;
  }
  NoteDeadline(call);

  // Close before unlocking, so no exchange leaves its connection to the next one.
  sExchangeStage = ExchangeStage::kClosing;
  disconnectTarget();
  sExchangeStage = ExchangeStage::kNone;
  gExchangeCall = nullptr;
  const int unlocked = sOperationMutex.unlock();
  RSU_LOG(RSU_LINE_UNLOCK, unlocked);
  RSU_LOG(RSU_LINE_EXECUTE_RESULT, result);
  return result;
}

}  // namespace rsu
