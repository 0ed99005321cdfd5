// `rsu log [FILE|DIR|-]...`: every exchange of the library in a logcat capture, diagnosed. Needs no
// device, no daemon and no library call.
#pragma once

#include <stddef.h>

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace rsu::log {

inline constexpr int kExitAllCompleted = 0;  // every exchange completed without an error
inline constexpr int kExitSomeFailed = 1;    // one failed (ERROR:3001 too) or is incomplete
inline constexpr int kExitUsage = 64;        // EX_USAGE
inline constexpr int kExitNoLibraryLines = 65;  // EX_DATAERR: no line of the library
inline constexpr int kExitCannotCreate = 73;    // EX_CANTCREAT: the --trace file
inline constexpr int kExitIoError = 74;        // EX_IOERR: standard output could not be written

// The most exchanges held back behind one that waits to settle, to keep the text in capture order
// (see CaptureOrder in log_command.cpp).
inline constexpr size_t kMostHeldBack = 1000;

std::string LogHelp();

// Runs the command with the arguments after "log". `in` is read for "-" or no FILE.
int RunLog(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace rsu::log
