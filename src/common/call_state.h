// What the calling thread's SIM lock call has done so far (its cause, rsu_simlock_cause.h) and the
// time limit it runs under. Internal to the library.
//
// Each thread has one CallState (cause.cpp). While an exchange holds s_mutex_operation,
// gExchangeCall points at the state of the thread that holds it, so the socket client and the
// decoder record into it without a thread-local lookup of their own; outside an exchange it is
// null, and the socket facade, called by a host directly, records nothing.
#pragma once

#include <errno.h>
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

// The state of the exchange holding s_mutex_operation; null outside an exchange. Written and read
// only by the thread that holds the lock.
extern CallState* gExchangeCall;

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

// Microseconds left before the deadline, at least 1 (a zero time-out means none to the kernel).
int64_t RemainingMicros(const CallState& call);

// Bounds the next blocking call on fd (option SO_SNDTIMEO or SO_RCVTIMEO) by the time left.
// Called only while a limit is set.
void BoundSocket(int fd, int option, const CallState& call);

// After a bounded socket call failed with `error`: marks the call expired when the limit ended
// it.
inline void NoteSocketFailure(CallState& call, int error) {
  if (IsTimeoutErrno(error)) call.expired = true;
}

}  // namespace rsu
