// Why rsu's call ended as it did, in the library's own words: the lines it wrote during the call
// (call_log.h) put through rsu log's assembly and diagnosis, as `rsu log` would read them from a
// capture of that call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "call_log.h"
#include "log/exchanges.h"

namespace rsu::cli {

// The exchange of thread `tid` in these lines, concluded (cause, failed step, diagnosis), or none
// when the thread wrote no line of the library.
std::optional<rsu::log::Exchange> ExplainCall(const std::vector<LoggedLine>& lines, int tid);

// "at connectTarget: could not connect to rild-oem (...)": the failed step and its cause in plain
// words, as rsu log writes them, for the report's "why:" line; "" when the lines tell nothing.
std::string WhyLine(const rsu::log::Exchange& exchange);

}  // namespace rsu::cli
