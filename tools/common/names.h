// The catalogue's names as the tools show them to people: a result's name and meaning, the
// exit codes' lines of a help text. The library's `.so` holds none of this prose.
#pragma once

#include <string>

#include "protocol/results.h"

namespace rsu::tools {

using rsu::protocol::ExitCodeFor;

// "OK" for a result of 0 or more, else the installed header's name, or "UNKNOWN".
const char* ResultName(int result);

// One wording per result: "the exchange completed, 2 reply bytes", "request ID not supported".
std::string ResultMeaning(int result);

// The lines "  11  -1 MODEM_STATUS_FAILED: the exchange failed: ..." of every negative result
// the library documents, then the line of any other.
std::string ResultExitLines();

}  // namespace rsu::tools
