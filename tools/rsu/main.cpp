// rsu: one SIM lock request through librsu_simlock's exported functions, from a shell.
#include <android/log.h>
#include <stdio.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "call_log.h"
#include "cli.h"
#include "common/secret.h"
#include "doctor/doctor_command.h"
#include "log/log_command.h"
#include "protocol/calls.h"
#include "rsu_simlock/rsu_simlock.h"
#include "rsu_simlock/rsu_simlock_cause.h"
#include "tools/common/output.h"
#include "why.h"

namespace {

using rsu::cli::Command;

// The commands of the operations are in request-type order (cli.cpp checks it), so the command's
// number gives the operation's row of the call table.
int Call(const rsu::cli::Invocation& inv, unsigned char* buff) {
  const int payload_len = static_cast<int>(inv.payload.size());
  if (inv.command == Command::kRequest) {
    return rsu::protocol::CallDispatcher(inv.request_id, buff, inv.buffer_len, payload_len);
  }
  const int type = static_cast<int>(inv.command) + rsu::protocol::kFirstRequestType;
  return rsu::protocol::CallOperation(type, inv.request_code, buff, inv.buffer_len, payload_len);
}

// Writes all of `text` to standard output, straight to the descriptor (a stdio buffer would keep
// a copy of a report that shows the key). False, with the message on stderr, when it cannot.
bool WriteOut(const std::string& text) { return rsu::tools::WriteStdout("rsu", text); }

int Usage(const std::vector<std::string>& args, const std::string& message) {
  // With --json an error is a JSON object on stdout too, whatever else is wrong.
  const bool written =
      !rsu::cli::WantsJson(args) || WriteOut(rsu::cli::FormatJsonUsageError(message));
  (void)fprintf(stderr, "rsu: %s\nTry 'rsu --help'.\n", message.c_str());
  return written ? rsu::cli::kExitUsage : rsu::cli::kExitIoError;
}

// rsu doctor, with this library's read-only operations and their causes.
int RunDoctor(const std::vector<std::string>& args) {
  static const rsu::doctor::Library kLibrary = {
      rsu_get_api_version, rsu_get_modem_status, rsu_get_sim_slots,
      rsu_last_cause,      rsu_cause_name,       rsu_cause_description,
  };
#if !defined(__ANDROID__)
  // As for a request: on a host liblog writes to stderr, which the report would drown in.
  __android_log_set_minimum_priority(ANDROID_LOG_SILENT);
#endif
  return rsu::doctor::RunDoctor(args, rsu::doctor::SystemEnvironment(&kLibrary), std::cout,
                                std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const rsu::cli::Parsed parsed = rsu::cli::ParseArgs(args);
  switch (parsed.kind) {
    case rsu::cli::Parsed::Kind::kHelp:
      return WriteOut(parsed.text) ? rsu::cli::kExitOk : rsu::cli::kExitIoError;
    case rsu::cli::Parsed::Kind::kUsageError:
      return Usage(args, parsed.text);
    case rsu::cli::Parsed::Kind::kLog:
      // rsu log reads a capture and makes no library call.
      return rsu::log::RunLog(parsed.log_args, std::cin, std::cout, std::cerr);
    case rsu::cli::Parsed::Kind::kDoctor:
      return RunDoctor(parsed.log_args);
    case rsu::cli::Parsed::Kind::kRun:
      break;
  }
  const rsu::cli::Invocation& inv = parsed.invocation;

#if defined(__ANDROID__)
  // On a device the library's lines go to logcat, where they do not clutter the terminal.
  const int shown =
      inv.log_priority != rsu::cli::kLogUnchanged ? inv.log_priority : ANDROID_LOG_DEFAULT;
#else
  // On a host liblog writes to stderr, and the library uses error priority on ordinary paths
  // (every disconnect), so nothing is shown unless asked for.
  const int shown =
      inv.log_priority != rsu::cli::kLogUnchanged ? inv.log_priority : ANDROID_LOG_SILENT;
#endif
  // Every line of the call is kept, to say why it failed; liblog's own logger gets the ones it
  // shows, unchanged.
  rsu::cli::StartCallLog(shown);

  // Cleared, so that what the library wrote can be told from what it left alone. At least 4 bytes,
  // which a buffer too small receives the needed count in.
  rsu::cli::Outcome outcome;
  outcome.buffer.assign(
      std::max<size_t>({static_cast<size_t>(inv.buffer_len), inv.payload.size(), 4}), 0);
  std::copy(inv.payload.begin(), inv.payload.end(), outcome.buffer.begin());
  if (inv.timeout_ms > 0) (void)rsu_set_thread_timeout_ms(inv.timeout_ms);
  outcome.result = Call(inv, outcome.buffer.data());
  rsu_cause cause;
  if (rsu_last_cause(&cause, sizeof(cause)) == 0) outcome.cause = cause;
  rsu::cli::StopCallLog();
  // Only a failure is explained: a success's report has nothing to add.
  const int exit_code = rsu::cli::ExitCodeForOutcome(inv, outcome);
  if (exit_code != rsu::cli::kExitOk) {
    outcome.exchange = rsu::cli::ExplainCall(rsu::cli::CallLogLines(), gettid());
  }

  std::string report = inv.json ? FormatJson(inv, outcome) : FormatText(inv, outcome);
  const bool written = WriteOut(report);
  // The reply may be the shared key, in the buffer and in the report: wiped once printed.
  rsu::WipeSecret(report.data(), report.size());
  rsu::WipeSecret(outcome.buffer.data(), outcome.buffer.size());
  return written ? exit_code : rsu::cli::kExitIoError;
}
