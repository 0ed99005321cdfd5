/*
 * librsu_simlock: what the last call on this thread did, beside its result, and a time limit a
 * thread may ask for its own calls.
 *
 * Every SIM lock operation and ModemAPI_Send_request records, on the calling thread, why it ended
 * as it did: the kind of ending, the step it ended in, how much of the request frame went out,
 * the errno of a failed system call, the modem's error code, the lock retries and the length a
 * too-small buffer needed. Read it with rsu_last_cause() on the same thread right after the call,
 * as errno is read: each call starts by clearing it, so it never describes an earlier call, and
 * no other thread's calls touch it. The socket facade (setUp, connectTarget, ...) records
 * nothing.
 *
 * The results of the operations do not change: ERROR:3001 still returns 1 and a text reply its
 * length. The cause is what tells those apart from reply bytes.
 *
 * May be included from C and C++.
 */
#ifndef RSU_SIMLOCK_RSU_SIMLOCK_CAUSE_H
#define RSU_SIMLOCK_RSU_SIMLOCK_CAUSE_H

#include <stddef.h>

#include "rsu_simlock/rsu_simlock.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * How a call ended. The numbers are stable: new kinds are only ever added at the end.
 * rsu_cause_name() gives the enumerator's name, rsu_cause_description() one sentence.
 */
enum rsu_cause_kind {
  RSU_CAUSE_NONE = 0, /* no operation has run on this thread yet */

  /* The exchange completed: a reply came and was decoded (the result is 0 or more, or the
   * modem's error code). */
  RSU_CAUSE_DATA = 1,                /* hexadecimal digits, decoded into the buffer */
  RSU_CAUSE_EMPTY_REPLY = 2,         /* an empty reply: result 0 */
  RSU_CAUSE_NULL_REPLY = 3,          /* the reply "(null)": result 0 */
  RSU_CAUSE_TEXT_REPLY = 4,          /* another text: result its length, nothing written */
  RSU_CAUSE_MODEM_ERROR_3001 = 5,    /* "ERROR:3001": result 1 */
  RSU_CAUSE_MODEM_ERROR_3000 = 6,    /* "ERROR:3000": result -3 */
  RSU_CAUSE_MODEM_ERROR_CODE = 7,    /* "ERROR:<code>", another code (modem_code): result -5 */
  RSU_CAUSE_MODEM_ERROR_NO_CODE = 8, /* "ERROR" with no number after it ("ERROR", "ERROR:",
                                      * "ERROR:x"): result -5, modem_code -1 */
  RSU_CAUSE_BUFFER_TOO_SMALL = 9,    /* the reply needs needed_len bytes: result -4 */

  /* Refused before anything was sent. */
  RSU_CAUSE_UNSUPPORTED_REQUEST = 10, /* the dispatcher has no operation for the ID: -2 */
  RSU_CAUSE_NULL_BUFFER = 11,         /* buff is NULL: -4 */
  RSU_CAUSE_BAD_LENGTH = 12,          /* a negative length, or a payload longer than buff: -4 */
  RSU_CAUSE_HEADER_OUT_OF_RANGE = 13, /* request code (or type) above 255: -1 */
  RSU_CAUSE_PAYLOAD_TOO_LONG = 14,    /* more than RSU_MAX_PAYLOAD_LEN payload bytes: -1 */

  /* The exchange failed (result -1 unless said otherwise). */
  RSU_CAUSE_NO_MEMORY = 15,        /* an allocation failed; step says which (RSU_STEP_CHECK: the
                                    * reset's scratch area) */
  RSU_CAUSE_SETUP_FAILED = 16,     /* the adaptor could not be made */
  RSU_CAUSE_LOCK_BUSY = 17,        /* another exchange held the lock throughout the wait */
  RSU_CAUSE_CONNECT_FAILED = 18,   /* connect to rild-oem failed: sys_errno (ENOENT: no socket,
                                    * ECONNREFUSED: nobody listens, EACCES: rights or SELinux) */
  RSU_CAUSE_SEND_FAILED = 19,      /* a send failed: sys_errno, and sent says how far it went */
  RSU_CAUSE_NO_REPLY = 20,         /* the connection ended before any reply byte: sys_errno 0
                                    * when the daemon closed it, else e.g. ECONNRESET */
  RSU_CAUSE_LENGTH_CUT_SHORT = 21, /* 1 to 3 bytes of the 4-byte reply length came */
  RSU_CAUSE_BAD_REPLY_LENGTH = 22, /* the daemon announced a negative reply length (reply_len) */
  RSU_CAUSE_REPLY_CUT_SHORT = 23,  /* fewer body bytes came than announced (received of
                                    * reply_len) */
  RSU_CAUSE_DEADLINE = 24,         /* this thread's time limit passed; step says where, sent how
                                    * far the request went (sys_errno: the timed-out call's,
                                    * usually EAGAIN; 0 in the lock wait) */
};

/* The step a call ended in. */
enum rsu_step {
  RSU_STEP_NONE = 0,
  RSU_STEP_CHECK = 1,    /* the operation's own checks of its arguments */
  RSU_STEP_DISPATCH = 2, /* ModemAPI_Send_request choosing the operation */
  RSU_STEP_SETUP = 3,
  RSU_STEP_LOCK = 4,
  RSU_STEP_CONNECT = 5,
  RSU_STEP_SEND = 6,
  RSU_STEP_RECEIVE = 7,
  RSU_STEP_DECODE = 8, /* the reply arrived whole and was decoded */
};

/* How much of the request frame reached the daemon's socket. For an update or a reset, anything
 * but RSU_SENT_NOTHING means the modem may have acted on it. */
enum rsu_sent {
  RSU_SENT_NOTHING = 0,
  RSU_SENT_PART = 1,  /* part of the frame: the daemon may still act on what came */
  RSU_SENT_WHOLE = 2, /* the whole frame */
};

struct rsu_cause {
  int kind;         /* enum rsu_cause_kind */
  int step;         /* enum rsu_step */
  int result;       /* what the call returned */
  int request_type; /* the operation's request type (1 to 8); 0 when the dispatcher refused */
  int sent;         /* enum rsu_sent */
  int sys_errno;    /* errno of the failed system call; 0 when none failed */
  int modem_code;   /* RSU_CAUSE_MODEM_ERROR_*: the code after "ERROR:"; -1 when there is none */
  int lock_retries; /* sleeps made while waiting for the exchange lock (0 to 100) */
  int needed_len;   /* RSU_CAUSE_BUFFER_TOO_SMALL: bytes the reply needs; else -1 */
  int reply_len;    /* the body length the daemon announced; -1 when none came */
  int received;     /* body bytes that came (for RSU_CAUSE_LENGTH_CUT_SHORT: length bytes) */
};

/*
 * Copies this thread's cause of its last SIM lock call into *cause. size is sizeof(*cause) as the
 * caller knows it: a caller built against an older, shorter struct gets its own fields only.
 * Returns 0, or -1 when cause is NULL or size is smaller than the first two fields.
 */
RSU_EXPORT int rsu_last_cause(struct rsu_cause* cause, size_t size);

/* "RSU_CAUSE_LOCK_BUSY" for RSU_CAUSE_LOCK_BUSY; NULL for a number that is no kind. */
RSU_EXPORT const char* rsu_cause_name(int kind);

/* One sentence for people, as strerror() gives; NULL for a number that is no kind. */
RSU_EXPORT const char* rsu_cause_description(int kind);

/*
 * A time limit for each later SIM lock call made on this thread, in milliseconds from the call's
 * start, or 0 for none (the default). While a limit is set, the wait for the exchange lock, the
 * connect, the sends and the receives all end when it passes: the call returns
 * MODEM_STATUS_FAILED with RSU_CAUSE_DEADLINE, and the lock and the connection are released as
 * after any failure. A limit longer than the lock's own wait (about 5 s) leaves that wait as it
 * is. Other threads keep their own limit, or none. Returns 0, or -1 for a negative value (the
 * limit then stays as it was).
 */
RSU_EXPORT int rsu_set_thread_timeout_ms(int timeout_ms);

/* This thread's time limit in milliseconds, 0 when it has none. */
RSU_EXPORT int rsu_get_thread_timeout_ms(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // RSU_SIMLOCK_RSU_SIMLOCK_CAUSE_H
