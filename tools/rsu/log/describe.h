// The words for a Cause, for the report only: nothing reads them back to decide anything.
#pragma once

#include <string>

#include "log/cause.h"

namespace rsu::log {

// The meaning of a text reply where the shared key was due, for rsu log and rsu alike.
inline constexpr char kTextForKeyMeaning[] = "the reply was a text, not a key";

// What a failed receive's errno says, in the words rsu and rsu log share: "the thread's time
// limit passed (EAGAIN)", "connection reset by the daemon (ECONNRESET)", "the receive failed
// (EIO)". The names are the one errno table's (src/protocol/connect_failures.h).
std::string ReceiveErrnoWords(int error);

// Why, in one sentence: "could not connect to rild-oem (socket_local_client returned -1): ...".
std::string Describe(const Cause& cause);

// What the result means: "the exchange completed, 2 reply bytes", the catalogue's meaning of a
// result code, or "the capture does not hold the whole exchange".
std::string Meaning(const Cause& cause);

// Why a denial was taken as a failed connect's cause or passed over: "of pid 500, another
// process".
std::string DenialWhy(const DenialVerdict& verdict);

}  // namespace rsu::log
