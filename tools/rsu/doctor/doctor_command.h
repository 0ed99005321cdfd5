// `rsu doctor [--app PACKAGE | --context CONTEXT --uid UID] [--json]`: its command line, help and
// run. rsu's command table names it; rsu's main hands it the words after "doctor" and the
// library's calls.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "doctor.h"

namespace rsu::doctor {

inline constexpr int kExitOk = 0;       // no check failed (warnings and checks not run here aside)
inline constexpr int kExitFailed = 1;   // a check failed
inline constexpr int kExitUnseen = 3;   // none failed, but a check that matters could not see
inline constexpr int kExitUsage = 64;   // EX_USAGE
inline constexpr int kExitIoError = 74;  // EX_IOERR: standard output could not be written

std::string DoctorHelp();

// Runs the checks of the arguments after "doctor". `base` is where it looks (tests point its
// paths and seams elsewhere); the command line's own paths override it.
int RunDoctor(const std::vector<std::string>& args, const Environment& base, std::ostream& out,
              std::ostream& err);

// The machine's environment: its SELinux (kept for the life of the process), its properties,
// and the library calls given.
Environment SystemEnvironment(const Library* library);

}  // namespace rsu::doctor
