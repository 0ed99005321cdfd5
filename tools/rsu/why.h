// Why rsu's call ended as it did, in the library's own words: the lines it wrote during the call
// (call_log.h) put through rsu log's assembly and diagnosis, as `rsu log` would read them from a
// capture of that call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "log/exchanges.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu::cli {

// The exchange of thread `tid` in these lines, concluded (cause, failed step, diagnosis), or none
// when the thread wrote no line of the library.
std::optional<rsu::log::Exchange> ExplainCall(const std::vector<LoggedLine>& lines, int tid);

// "at connectTarget: could not connect to rild-oem (...)": the failed step and its cause in plain
// words, as rsu log writes them, for the report's "why:" line; "" when the lines tell nothing.
std::string WhyLine(const rsu::log::Exchange& exchange);

// "ECONNRESET" for ECONNRESET, the name a person looks up; "errno N" for a number not named here.
std::string ErrnoName(int error);

// The function the library's lines name for a step of the cause ("recv_data" for
// RSU_STEP_RECEIVE), or "" for none.
const char* StepFunction(int step);

// The cause's own words where it says more than the library's lines can: a failed connect by its
// errno ("could not connect to rild-oem: no socket (ENOENT): ..."), a connection reset
// before any reply byte ("connection reset by the daemon (ECONNRESET) before any reply byte"),
// ERROR without a code, the time limit (`timeout_ms`, --timeout) and where it passed, a text reply
// where data was due. "" for any other cause: the lines' words (WhyLine) stand.
std::string CauseWhy(const rsu_cause& cause, int timeout_ms);

// How far the request went, as rsu's JSON names it: "nothing", "part" or "whole".
const char* SentName(int sent);

// How far the request went, for an update or a reset that ended without a reply: "" when nothing
// was sent or a reply came, else a note that the modem may have acted on it.
std::string SentNote(const rsu_cause& cause);

}  // namespace rsu::cli
