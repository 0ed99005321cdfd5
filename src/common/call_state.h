// What the calling thread's SIM lock call has done so far (its cause, rsu_simlock_cause.h) and the
// time limit it runs under. Internal to the library.
//
// Each thread has one CallState (cause.cpp). While an exchange holds s_mutex_operation, that
// thread's gExchangeCall points at it, so the socket client records into it; outside an exchange,
// and on every other thread, it is null, and the socket facade, called by a host directly,
// records nothing. The reply decoder records nothing: it returns what it found (reply.h).
#pragma once

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu {

struct CallState {
  rsu_cause cause;
  int64_t deadline_ns;  // CLOCK_MONOTONIC; 0 when the current call has no limit
  bool expired;         // a socket call ended because the limit passed
  int timeout_ms;       // the thread's limit for its later calls; 0: none
};

// This thread's state.
CallState& ThisThreadCall();

// Starts the record of one operation of `request_type`: the cause cleared, and the deadline
// taken from the thread's limit, if it has one.
CallState& BeginCall(int request_type);

// The state of this thread's exchange while it holds s_mutex_operation; null outside one. Each
// thread has its own pointer, so a host thread that calls the socket facade directly while another
// thread's exchange runs sees null: its calls are neither bounded by that exchange's limit nor
// recorded in its cause.
inline thread_local CallState* gExchangeCall = nullptr;

// Records how the call ended; while the limit has passed any failure is the deadline's.
inline void SetCause(rsu_cause* cause, int kind, int step) {
  cause->kind = kind;
  cause->step = step;
}

inline void SetFailure(CallState* call, int kind, int step, int sys_errno) {
  if (call == nullptr) return;
  call->cause.kind = call->expired ? RSU_CAUSE_DEADLINE : kind;
  call->cause.step = step;
  call->cause.sys_errno = sys_errno;
}

// True when a timed-out socket call's errno says the time ran out.
inline bool IsTimeoutErrno(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ETIMEDOUT;
}

// True once the deadline of a call with a limit has passed.
bool DeadlinePassed(const CallState& call);

// True when the call has a limit and it has passed; the call is then expired. Checked before each
// step that would reach the daemon, so nothing is sent on behalf of a caller that has given up.
inline bool StopsHere(CallState* call) {
  if (call == nullptr || call->deadline_ns == 0) return false;
  if (call->expired || DeadlinePassed(*call)) call->expired = true;
  return call->expired;
}

// Microseconds left before the deadline, at least 1 (a zero time-out means none to the kernel).
int64_t RemainingMicros(const CallState& call);

// Waits at least this long may sleep under a socket time-out (SO_SNDTIMEO, SO_RCVTIMEO): a
// timer-wheel one, cheaper to arm than poll's high-resolution timer but late by up to an eighth,
// so it is set to seven eighths of the time left and the rest waited for again.
constexpr int64_t kTickedWaitMicros = 20000;

// Bounds a blocking connect on fd (SO_SNDTIMEO, which a stream connect to a full backlog waits
// under) by the time left: seven eighths of it from kTickedWaitMicros on. Called only while a
// limit is set.
void BoundConnect(int fd, const CallState& call);

// Sets SO_RCVTIMEO on fd to `micros` (at least 1).
void BoundReceive(int fd, int64_t micros);

// Waits until fd is ready for `events` (POLLIN or POLLOUT) or the limit passes, with a poll of the
// time left (precise, unlike socket time-outs counted in kernel ticks); a signal resumes the wait
// with what is left. True when ready, or when poll itself failed (the socket call that follows
// then reports it); false when the limit passed: the call is expired and errno is EAGAIN, as a
// timed-out socket call gives.
bool WaitReady(int fd, short events, CallState& call);

// After a bounded socket call failed with `error`: marks the call expired when the limit ended
// it.
inline void NoteSocketFailure(CallState& call, int error) {
  if (IsTimeoutErrno(error)) call.expired = true;
}

}  // namespace rsu
