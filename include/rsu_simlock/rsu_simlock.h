/*
 * librsu_simlock: SIM lock requests to the modem over the RIL daemon's OEM socket "rild-oem".
 *
 * Every operation runs one exchange: connect, send one SIMMELOCK_COMMON command frame, read one
 * reply frame, decode it, disconnect. Exchanges are serialised by one process-wide lock; a caller
 * that cannot get it within about 5 s gets MODEM_STATUS_FAILED. No call has a time-out on the
 * socket itself unless its thread asked for one (rsu_set_thread_timeout_ms, rsu_simlock_cause.h,
 * which also says why each call ended). Callers own every buffer they pass; the library keeps no pointer to one after the
 * call returns.
 *
 * Logging: each call writes about twenty lines through liblog, tags "[RSU]RIL_C_ADAPTOR",
 * "[RSU]SIMLOCK_IPC" and "[RSU]SIMLOCK11_IPC". The command and the reply text appear in full only
 * on a debuggable build (ro.debuggable=1), "***" otherwise; the shared key's reply is "***" on
 * every build. The exit lines of the get operations but the shared key's (debug priority) show
 * the first 4 bytes of the caller's buffer on every build, production included: the reply, or
 * whatever the caller left there where the reply did not write (a shorter or text reply, a
 * failure). A device keeps debug lines unless the process raises liblog's minimum priority above
 * debug (__android_log_set_minimum_priority) or the log.tag/persist.log.tag property does.
 * "[disconnect] %d" is written at error priority on every exchange that connected, successful
 * ones included.
 *
 * The C part of this header may be included from C and C++. The RilAdaptor class below it is C++.
 */
#ifndef RSU_SIMLOCK_RSU_SIMLOCK_H
#define RSU_SIMLOCK_RSU_SIMLOCK_H

#include <stdbool.h>
#include <stdint.h>

#define RSU_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes. A result of 0 or more means the exchange completed: for a hexadecimal reply, the
 * number of bytes decoded into the buffer; 0 for an empty reply or "(null)"; for any other text
 * reply, its length in characters (nothing is written to the buffer). Note that the modem's error
 * 3001 also yields a non-negative value, MODEM_STATUS_MODEM_ERROR_3001.
 */
enum {
  MODEM_STATUS_MODEM_ERROR_3001 = 1,     /* the modem replied ERROR:3001 */
  MODEM_STATUS_FAILED = -1,              /* setup, lock, connect, send, receive or memory */
  MODEM_STATUS_UNSUPPORTED_COMMAND = -2, /* request ID not supported by the dispatcher */
  MODEM_STATUS_MODEM_ERROR_3000 = -3,    /* the modem replied ERROR:3000 */
  /* Buffer missing, a length that cannot be right, or a buffer too small for the reply. When it is
   * too small and holds at least 4 bytes, its first 4 bytes receive the needed byte count, least
   * significant byte first. */
  MODEM_STATUS_BUFFER_ERROR = -4,
  MODEM_STATUS_MODEM_ERROR = -5, /* the modem replied ERROR with any other code */
};

/* Request IDs of ModemAPI_Send_request. */
enum {
  MODEM_REQUEST_GET_SHARED_KEY = 1,
  MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS = 2,
  MODEM_REQUEST_GET_SIMLOCK_VERSION = 3,
  MODEM_REQUEST_RESET_SIMLOCK_SETTINGS = 4,
  MODEM_REQUEST_GET_MODEM_STATUS = 5,
  MODEM_REQUEST_GET_MODEM_CONFIG = 6,
  MODEM_REQUEST_GET_API_VERSION = 7,
};

/* The request code that ModemAPI_Send_request passes to every operation. */
#define MODEM_REQUEST_CODE_DEFAULT 100

/* The longest payload that rsu_update_simlock_settings can send, in bytes. */
#define RSU_MAX_PAYLOAD_LEN 372

/*
 * SIM lock operations. Each sends one request to the modem and returns a result code (above).
 *
 * request_code: sent as the first header byte of the command; a value above 255 makes the
 *               exchange fail with MODEM_STATUS_FAILED, a negative one is sent as its low 8 bits.
 * buff:         the caller's buffer; the reply is decoded into it. Must not be NULL
 *               (MODEM_STATUS_BUFFER_ERROR). Pass it zeroed, and never one that held the shared
 *               key and was not wiped: the exit line logs its first 4 bytes (see the top).
 * buffer_len:   how many bytes buff holds, 0 or more (MODEM_STATUS_BUFFER_ERROR when negative).
 *               At most buffer_len bytes are written.
 *
 * Every get operation returns: n >= 0, MODEM_STATUS_MODEM_ERROR_3001, MODEM_STATUS_FAILED,
 * MODEM_STATUS_MODEM_ERROR_3000, MODEM_STATUS_BUFFER_ERROR or MODEM_STATUS_MODEM_ERROR.
 */

/*
 * Request type 1. The reply is the modem's shared key, decoded into buff: the library never logs
 * its bytes (this exit line carries the result only), and wipes the reply it received (the key as text) before releasing that memory, on
 * every path. The copy in buff is the caller's: wipe it (explicit_bzero or equivalent) as soon as
 * the key has been used, and keep it out of anything logged or persisted; a later call on the same
 * buffer would log its first 4 bytes wherever the reply does not overwrite them.
 */
RSU_EXPORT int rsu_get_shared_key(int request_code, unsigned char* buff, int buffer_len);

/*
 * Request type 2. The first payload_len bytes of buff are the new settings, sent as the payload;
 * the reply then overwrites them in place. payload_len must lie between 0 and buffer_len
 * (MODEM_STATUS_BUFFER_ERROR otherwise); more than RSU_MAX_PAYLOAD_LEN bytes make the exchange fail
 * with MODEM_STATUS_FAILED before anything is sent.
 */
RSU_EXPORT int rsu_update_simlock_settings(int request_code, unsigned char* buff, int payload_len,
                                           int buffer_len);

/* Request type 3. */
RSU_EXPORT int rsu_get_simlock_version(int request_code, unsigned char* buff, int buffer_len);

/*
 * Request type 4. Takes no buffer: the reply is decoded into a 15-byte scratch area of the
 * library's own and dropped. Returns the number of reply bytes (0 to 15), MODEM_STATUS_BUFFER_ERROR
 * when the reply needs more than 15 bytes, or any other code of the get operations.
 */
RSU_EXPORT int rsu_reset_simlock_settings(int request_code);

/* Request type 5. */
RSU_EXPORT int rsu_get_modem_status(int request_code, unsigned char* buff, int buffer_len);

/* Request type 6. */
RSU_EXPORT int rsu_get_modem_config(int request_code, unsigned char* buff, int buffer_len);

/* Request type 7. */
RSU_EXPORT int rsu_get_api_version(int request_code, unsigned char* buff, int buffer_len);

/* Request type 8. Has no request ID in ModemAPI_Send_request. */
RSU_EXPORT int rsu_get_sim_slots(int request_code, unsigned char* buff, int buffer_len);

/*
 * Dispatcher: runs the operation that request_ID names, with request code 100, and returns its
 * result unchanged. payload_len is used by MODEM_REQUEST_UPDATE_SIMLOCK_SETTINGS only; buff and
 * buffer_len are not used by MODEM_REQUEST_RESET_SIMLOCK_SETTINGS. Any other request_ID returns
 * MODEM_STATUS_UNSUPPORTED_COMMAND without touching buff.
 */
RSU_EXPORT int ModemAPI_Send_request(int request_ID, unsigned char* buff, int buffer_len,
                                     int payload_len);

/*
 * Socket facade over the process-wide RilAdaptor. Each call creates the adaptor on first use.
 * These do not take the exchange lock: a caller that uses them directly must keep its own
 * connect-to-disconnect sequences apart from every other use in the process.
 */

/* Makes sure the adaptor exists. Returns 0, or -1 when it cannot be allocated. */
RSU_EXPORT int setUp(int arg);
/* Opens a connection to rild-oem. Returns 0, or -1 when it cannot be opened. */
RSU_EXPORT int connectTarget(void);
/* Returns the connected descriptor, or -1 when not connected (0 is a valid descriptor). */
RSU_EXPORT int getClientFd(void);
/* Closes the connection, if one is open. */
RSU_EXPORT void disconnectTarget(void);
/*
 * Sends one command frame for slotId (0 to 9), reqCode and reqType (at most 255 each) and the
 * payload data[0..dataSize) (none when data is NULL or dataSize is 0 or less), connecting first
 * when not connected. Returns 0 when the whole frame was sent, -1 otherwise; after a failed send
 * the connection is closed.
 */
RSU_EXPORT int sendRequest(int slotId, int reqCode, int reqType, const char* data, int dataSize);

/* True when the device runs a debuggable build (ro.debuggable is 1). Read once per process. */
RSU_EXPORT bool is_debuggable(void);

#ifdef __cplusplus
}  // extern "C"

#include <utils/Mutex.h>

/*
 * The process's one connection to rild-oem. Created on first use and never destroyed. Its layout
 * is part of the library's interface.
 */
class RSU_EXPORT RilAdaptor {
 public:
  RilAdaptor();
  ~RilAdaptor();

  /* The one adaptor, created on first use; NULL only when it cannot be allocated. */
  static RilAdaptor* getInstance();

  /* Log the argument; nothing else. Always true. */
  bool setUp(int arg);
  void shutDown(int arg);

  /* Opens a connection to rild-oem. Does not close one already held. */
  bool connect();
  /* Closes the connection. False when there was none. */
  bool disconnect();
  /* The connected descriptor, or -1. */
  int getClientFd();

  /* See the exported sendRequest(). */
  bool sendRequest(int slotId, int reqCode, int reqType, const char* data, int dataSize);
  /* Writes raw bytes to the peer, without a frame. Nothing is sent for NULL or a negative length.
   */
  void sendResponse(const char* buffer, int length);

  /* Tested and created under sMutex only (clang's -Wthread-safety checks the library's uses). */
  static RilAdaptor* sInstance GUARDED_BY(sMutex);
  static android::Mutex sMutex;

 private:
  int mSocketFd;
  int mClientFd;
};
#endif  // __cplusplus

#endif  // RSU_SIMLOCK_RSU_SIMLOCK_H
