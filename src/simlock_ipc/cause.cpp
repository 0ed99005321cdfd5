// The cause beside every result and the thread's time limit (rsu_simlock_cause.h).
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "common/call_state.h"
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

struct KindText {
  int kind;
  const char* name;
  const char* description;
};

// The # operator spells the enumerator as written, so a row's name cannot drift from its kind.
#define RSU_KIND(kind, description) {kind, #kind, description}
// Indexed by kind; every enumerator has its row (the tests check the names against the header).
constexpr KindText kKinds[] = {
    RSU_KIND(RSU_CAUSE_NONE, "no SIM lock call has run on this thread yet"),
    RSU_KIND(RSU_CAUSE_DATA, "the reply was hexadecimal data, decoded into the buffer"),
    RSU_KIND(RSU_CAUSE_EMPTY_REPLY, "the reply was empty"),
    RSU_KIND(RSU_CAUSE_NULL_REPLY, "the reply was \"(null)\", an empty reply"),
    RSU_KIND(RSU_CAUSE_TEXT_REPLY,
             "the reply was a text, not data: the result is its length, nothing was written"),
    RSU_KIND(RSU_CAUSE_MODEM_ERROR_3001, "the modem replied ERROR:3001"),
    RSU_KIND(RSU_CAUSE_MODEM_ERROR_3000, "the modem replied ERROR:3000"),
    RSU_KIND(RSU_CAUSE_MODEM_ERROR_CODE, "the modem replied ERROR with another code"),
    RSU_KIND(RSU_CAUSE_MODEM_ERROR_NO_CODE, "the modem replied ERROR without a code"),
    RSU_KIND(RSU_CAUSE_BUFFER_TOO_SMALL, "the buffer is too small for the reply"),
    RSU_KIND(RSU_CAUSE_UNSUPPORTED_REQUEST, "the request ID names no operation of the dispatcher"),
    RSU_KIND(RSU_CAUSE_NULL_BUFFER, "the buffer is missing"),
    RSU_KIND(RSU_CAUSE_BAD_LENGTH,
             "a negative length, or a payload longer than the buffer: nothing was sent"),
    RSU_KIND(RSU_CAUSE_HEADER_OUT_OF_RANGE,
             "the request code or type is above 255: nothing was sent"),
    RSU_KIND(RSU_CAUSE_PAYLOAD_TOO_LONG,
             "the payload is longer than 372 bytes: nothing was sent"),
    RSU_KIND(RSU_CAUSE_NO_MEMORY, "an allocation failed"),
    RSU_KIND(RSU_CAUSE_SETUP_FAILED, "the socket adaptor could not be made"),
    RSU_KIND(RSU_CAUSE_LOCK_BUSY, "another exchange held the lock throughout the wait"),
    RSU_KIND(RSU_CAUSE_CONNECT_FAILED, "the connection to rild-oem could not be opened"),
    RSU_KIND(RSU_CAUSE_SEND_FAILED, "sending the request failed"),
    RSU_KIND(RSU_CAUSE_NO_REPLY, "the connection ended before any reply byte"),
    RSU_KIND(RSU_CAUSE_LENGTH_CUT_SHORT, "the reply broke off in its 4-byte length"),
    RSU_KIND(RSU_CAUSE_BAD_REPLY_LENGTH, "the daemon announced a negative reply length"),
    RSU_KIND(RSU_CAUSE_REPLY_CUT_SHORT, "fewer reply bytes came than the daemon announced"),
    RSU_KIND(RSU_CAUSE_DEADLINE, "the thread's time limit passed"),
};
#undef RSU_KIND
constexpr int kKindCount = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));
// Evaluated at compile time for the assertion below: a row out of place stops the build, so
// KindRow can index without searching.
constexpr bool RowsInOrder() {
  for (int i = 0; i < kKindCount; ++i) {
    if (kKinds[i].kind != i) return false;
  }
  return true;
}
static_assert(kKindCount == RSU_CAUSE_DEADLINE + 1 && RowsInOrder(), "a row for every kind");

// Null for a kind outside the table, which both public lookups pass on to their caller.
const KindText* KindRow(int kind) {
  if (kind < 0 || kind >= kKindCount) return nullptr;
  return &kKinds[kind];
}

}  // namespace

// executeRequest sets this after taking s_mutex_operation and clears it before the release. The
// connect, send and receive steps find the call's state through it; while it is null they record
// no cause and set no time limit.
CallState* gExchangeCall = nullptr;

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

// Applies to each later operation on fd, so callers repeat it before every send or receive to
// shrink the time-out. 2500000 microseconds become 2 s and 500000.
void BoundSocket(int fd, int option, const CallState& call) {
  const int64_t micros = RemainingMicros(call);
  const timeval limit = {static_cast<time_t>(micros / 1000000),
                         static_cast<suseconds_t>(micros % 1000000)};
  (void)setsockopt(fd, SOL_SOCKET, option, &limit, sizeof(limit));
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
  const rsu::KindText* row = rsu::KindRow(kind);
  return row != nullptr ? row->name : nullptr;
}

extern "C" const char* rsu_cause_description(int kind) {
  const rsu::KindText* row = rsu::KindRow(kind);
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
