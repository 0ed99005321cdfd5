// The functions of rsu's command table: a request made through the library and reported, rsu log,
// rsu doctor, a help text, a usage error.
#include "run.h"

#include <android-base/file.h>
#include <android/log.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "call_log.h"
#include "common/secret.h"
#include "log/log_command.h"
#include "protocol/operations.h"
#include "tools/common/output.h"
#include "why.h"

namespace rsu::cli {
namespace {

// Writes all of `text` to standard output, straight to the descriptor (a stdio buffer would keep
// a copy of a report that shows the key). False, with the message on stderr, when it cannot.
bool WriteOut(const std::string& text) { return rsu::tools::WriteStdout("rsu", text); }

// The commands of the operations are in request-type order (cli.cpp checks it), so the command's
// number gives the operation's row of the call table.
int Call(const Library& library, const Invocation& inv, unsigned char* buff) {
  const int payload_len = static_cast<int>(inv.payload.size());
  if (inv.command == Command::kRequest) {
    return library.call_dispatcher(inv.request_id, buff, inv.buffer_len, payload_len);
  }
  const int type = static_cast<int>(inv.command) + rsu::protocol::kFirstRequestType;
  return library.call_operation(type, inv.request_code, buff, inv.buffer_len, payload_len);
}

}  // namespace

int RunText(const Parsed& parsed, const Library&) {
  return WriteOut(parsed.text) ? kExitOk : kExitIoError;
}

int RunUsageError(const Parsed& parsed, const Library&) {
  // With --json an error is a JSON object on stdout too, whatever else is wrong.
  const bool written = !parsed.json_error || WriteOut(FormatJsonUsageError(parsed.text));
  (void)fprintf(stderr, "rsu: %s\nTry 'rsu --help'.\n", parsed.text.c_str());
  return written ? kExitUsage : kExitIoError;
}

// rsu log reads a capture and makes no library call.
int RunLogCommand(const Parsed& parsed, const Library&) {
  return rsu::log::RunLog(parsed.log_args, std::cin, std::cout, std::cerr);
}

int RunDoctorCommand(const Parsed& parsed, const Library& library) {
  return library.doctor(parsed.log_args);
}

int RunRequest(const Parsed& parsed, const Library& library) {
  const Invocation& inv = parsed.invocation;
#if defined(__ANDROID__)
  // On a device the library's lines go to logcat, where they do not clutter the terminal.
  const int shown = inv.log_priority != kLogUnchanged ? inv.log_priority : ANDROID_LOG_DEFAULT;
#else
  // On a host liblog writes to stderr, and the library uses error priority on ordinary paths
  // (every disconnect), so nothing is shown unless asked for.
  const int shown = inv.log_priority != kLogUnchanged ? inv.log_priority : ANDROID_LOG_SILENT;
#endif
  // Every line of the call is kept, to say why it failed; liblog's own logger gets the ones it
  // shows, unchanged.
  StartCallLog(shown);

  // Cleared, so that what the library wrote can be told from what it left alone. At least 4 bytes,
  // which a buffer too small receives the needed count in.
  Outcome outcome;
  outcome.buffer.assign(
      std::max<size_t>({static_cast<size_t>(inv.buffer_len), inv.payload.size(), 4}), 0);
  std::copy(inv.payload.begin(), inv.payload.end(), outcome.buffer.begin());
  if (inv.timeout_ms > 0) (void)library.set_thread_timeout_ms(inv.timeout_ms);
  outcome.result = Call(library, inv, outcome.buffer.data());
  rsu_cause cause;
  if (library.last_cause(&cause, sizeof(cause)) == 0) outcome.cause = cause;
  StopCallLog();
  // Only a failure is explained: a success's report has nothing to add.
  const int exit_code = ExitCodeForOutcome(inv, outcome);
  if (exit_code != kExitOk) outcome.exchange = ExplainCall(CallLogLines(), gettid());

  std::string report = inv.json ? FormatJson(inv, outcome) : FormatText(inv, outcome);
  const bool written = WriteOut(report);
  // The reply may be the shared key, in the buffer and in the report: wiped once printed.
  rsu::WipeSecret(report.data(), report.size());
  rsu::WipeSecret(outcome.buffer.data(), outcome.buffer.size());
  return written ? exit_code : kExitIoError;
}

int Run(const std::vector<std::string>& args, const Library& library) {
  const Parsed parsed = ParseArgs(args);
  return parsed.run(parsed, library);
}

}  // namespace rsu::cli
