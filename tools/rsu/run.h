// What each of rsu's commands runs: the function column of the command table (cli.cpp), as
// iproute2's cmds[] has one. Run() parses the command line and calls the function of its row; a
// help text and a usage error have theirs too. The library's calls come in through Library, so
// that nothing here links a copy of it.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "cli.h"
#include "rsu_simlock/rsu_simlock_cause.h"

namespace rsu::cli {

// What the commands need from outside the command line: the library's functions (main gives the
// real ones) and rsu doctor, which takes the library's read-only operations itself.
struct Library {
  int (*call_operation)(int type, int code, unsigned char* buff, int buffer_len, int payload_len);
  int (*call_dispatcher)(int request_id, unsigned char* buff, int buffer_len, int payload_len);
  int (*set_thread_timeout_ms)(int timeout_ms);
  int (*last_cause)(rsu_cause* cause, size_t size);
  int (*doctor)(const std::vector<std::string>& args);
};

// The functions of the command table's rows (RunFunction, and of a help text and a usage error):
// each runs what `parsed` asks for and returns rsu's exit code.
int RunRequest(const Parsed& parsed, const Library& library);
int RunLogCommand(const Parsed& parsed, const Library& library);
int RunDoctorCommand(const Parsed& parsed, const Library& library);
int RunText(const Parsed& parsed, const Library& library);
int RunUsageError(const Parsed& parsed, const Library& library);

// rsu with argv[1..].
int Run(const std::vector<std::string>& args, const Library& library);

}  // namespace rsu::cli
