// Standard output that cannot be written, the same for every tool: the tool says so on stderr
// ("TOOL: cannot write to standard output: REASON") and exits kExitIoError, whatever it was
// writing (its help, its version, a report, a readiness line). A report that did not reach its
// reader must not look like one that did, and a silent exit code leaves a script guessing.
#pragma once

#include <string>

namespace rsu::tools {

inline constexpr int kExitIoError = 74;  // sysexits.h's EX_IOERR

// "TOOL: cannot write to standard output: REASON\n", REASON strerror(error) (EIO for 0).
std::string CannotWriteStdout(const char* tool, int error);

// Writes all of `text` to standard output, straight to the descriptor (no stdio buffer keeps a
// copy: a report may hold the shared key), retrying EINTR and short writes. False when it could
// not, with CannotWriteStdout on stderr.
bool WriteStdout(const char* tool, const std::string& text);

}  // namespace rsu::tools
