// The cause beside every result and the thread's time limit (rsu_simlock_cause.h).
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "common/call_state.h"
#include "protocol/causes.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu {

namespace {

// Plain data, so no constructor runs on a thread's first use.
thread_local CallState tCall;

constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kNanosPerMicro = 1000;

// Monotonic, so setting the wall clock neither shortens nor stretches a limit. The cast comes
// before the multiplication, which would overflow a 32-bit time_t after about two seconds.
int64_t NowNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

CallState& ThisThreadCall() { return tCall; }

// Starts a call on this thread with a fresh cause. executeRequest resets nothing itself, and its
// fallback causes apply only while the kind is still RSU_CAUSE_NONE. timeout_ms is kept, since it
// belongs to the thread.
CallState& BeginCall(int request_type) {
  CallState& call = tCall;
  call.cause = rsu_cause{};
  call.cause.request_type = request_type;
  call.cause.modem_code = -1;
  call.cause.needed_len = -1;
  call.cause.reply_len = -1;
  call.expired = false;
  // One deadline covers the lock wait, connect, send and receive together: 250 ms gives now +
  // 250000000 ns. Zero means no limit.
  call.deadline_ns = call.timeout_ms > 0 ? NowNanos() + call.timeout_ms * kNanosPerMilli : 0;
  return call;
}

// Only for a call with a limit: a deadline_ns of 0 would read as long past.
bool DeadlinePassed(const CallState& call) { return NowNanos() >= call.deadline_ns; }

int64_t RemainingMicros(const CallState& call) {
  const int64_t left = call.deadline_ns - NowNanos();
  // Never 0, because a zero socket time-out means waiting for ever. Rounding up keeps the last
  // fraction: 1500 ns left gives 2.
  return left <= 0 ? 1 : (left + kNanosPerMicro - 1) / kNanosPerMicro;
}

namespace {

void SetTimeout(int fd, int option, int64_t micros) {
  const timeval limit = {static_cast<time_t>(micros / 1000000),
                         static_cast<suseconds_t>(micros % 1000000)};
  (void)setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit));
}

}  // namespace

void BoundConnect(int fd, const CallState& call) {
  const int64_t left = RemainingMicros(call);
  SetTimeout(fd, SO_SNDTIMEO, left >= kTickedWaitMicros ? left - left / 8 : left);
}

void BoundReceive(int fd, int64_t micros) { SetTimeout(fd, SO_RCVTIMEO, micros > 0 ? micros : 1); }

bool WaitReady(int fd, short events, CallState& call) {
  for (;;) {
    const int64_t left = call.deadline_ns - NowNanos();
    if (left <= 0) break;
    const timespec wait = {static_cast<time_t>(left / 1000000000),
                           static_cast<long>(left % 1000000000)};
    pollfd ready = {fd, events, 0};
    const int rc = ppoll(&ready, 1, &wait, nullptr);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;
    // A time-out, or a signal: the loop's test of the clock decides.
  }
  call.expired = true;
  errno = EAGAIN;
  return false;
}

}  // namespace rsu

extern "C" int rsu_last_cause(struct rsu_cause* cause, size_t size) {
  if (cause == nullptr || size < 2 * sizeof(int)) return -1;
  // Copies no more than either side holds: a shorter struct gets the leading fields, and bytes
  // past a longer one's known part stay untouched.
  memcpy(cause, &rsu::tCall.cause, size < sizeof(*cause) ? size : sizeof(*cause));
  return 0;
}

extern "C" const char* rsu_cause_name(int kind) {
  const rsu::protocol::CauseKind* row = rsu::protocol::FindCauseKind(kind);
  return row != nullptr ? row->name : nullptr;
}

extern "C" const char* rsu_cause_description(int kind) {
  const rsu::protocol::CauseKind* row = rsu::protocol::FindCauseKind(kind);
  return row != nullptr ? row->description : nullptr;
}

// Takes effect at the thread's next BeginCall; a deadline already computed stands. 0 removes the
// limit, and a negative value is refused with the old one kept.
extern "C" int rsu_set_thread_timeout_ms(int timeout_ms) {
  if (timeout_ms < 0) return -1;
  rsu::tCall.timeout_ms = timeout_ms;
  return 0;
}

extern "C" int rsu_get_thread_timeout_ms(void) { return rsu::tCall.timeout_ms; }
