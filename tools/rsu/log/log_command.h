// `rsu log [FILE|DIR|-]...`: every exchange of the library in a logcat capture, diagnosed. Needs no
// device, no daemon and no library call.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "log/source_report.h"

namespace rsu::log {

// The exit codes (kExitAllCompleted ... kExitIoError) and kMostHeldBack: source_report.h.

std::string LogHelp();

// Runs the command with the arguments after "log". `in` is read for "-" or no FILE.
int RunLog(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

}  // namespace rsu::log
