#include "why.h"

#include <errno.h>

#include <optional>
#include <string>
#include <utility>

#include "log/assemble.h"
#include "log/capture.h"
#include "log/describe.h"
#include "log/diagnose.h"
#include "protocol/causes.h"
#include "protocol/connect_failures.h"
#include "protocol/operations.h"

namespace rsu::cli {
namespace {

// The letters are those logcat prints; a priority outside the six gives '?' rather than dropping
// the line.
char PriorityLetter(int priority) {
  switch (priority) {
    case ANDROID_LOG_VERBOSE:
      return 'V';
    case ANDROID_LOG_DEBUG:
      return 'D';
    case ANDROID_LOG_INFO:
      return 'I';
    case ANDROID_LOG_WARN:
      return 'W';
    case ANDROID_LOG_ERROR:
      return 'E';
    case ANDROID_LOG_FATAL:
      return 'F';
    default:
      return '?';
  }
}

}  // namespace

// The callback overwrites `last`, so when the thread made several exchanges the latest one
// delivered is explained, and only that one is concluded.
std::optional<rsu::log::Exchange> ExplainCall(const std::vector<LoggedLine>& lines, int tid) {
  std::optional<rsu::log::Exchange> last;
  rsu::log::Assembler assembler([&last, tid](rsu::log::Exchange&& exchange) {
    if (exchange.tid == tid) last = std::move(exchange);
  });
  // As liblog hands them over: tag, priority, message, process and thread; no time.
  rsu::log::Record record;
  record.has_tag = true;
  for (const LoggedLine& line : lines) {
    if (line.tid != tid || !rsu::log::IsLibraryTag(line.tag)) continue;
    // Counts the lines handed to the assembler, not positions in `lines`: other threads' lines and
    // foreign tags leave no gaps.
    ++record.line;
    record.pid = line.pid;
    record.tid = line.tid;
    record.priority = PriorityLetter(line.priority);
    record.tag = line.tag;
    record.message = line.message;
    assembler.OnLibrary(record);
  }
  assembler.Finish();
  if (last) rsu::log::Conclude(&*last);
  return last;
}

// The diagnosis decides: without one the result is empty even if a failed step is named.
std::string WhyLine(const rsu::log::Exchange& exchange) {
  if (exchange.diagnosis.empty()) return "";
  if (exchange.failed_step.empty()) return exchange.diagnosis;
  return "at " + exchange.failed_step + ": " + exchange.diagnosis;
}

std::string ErrnoName(int error) {
  const char* symbol = protocol::ErrnoSymbol(error);
  return symbol != nullptr ? symbol : "errno " + std::to_string(error);
}

const char* StepFunction(int step) {
  switch (step) {
    case RSU_STEP_CHECK:
      return "rsu_op_buff";
    case RSU_STEP_DISPATCH:
      return "ModemAPI_Send_request";
    case RSU_STEP_SETUP:
      return "setUp";
    case RSU_STEP_LOCK:
      return "executeRequest";
    case RSU_STEP_CONNECT:
      return "connectTarget";
    case RSU_STEP_SEND:
      return "sendRequest";
    case RSU_STEP_RECEIVE:
      return "recv_data";
    case RSU_STEP_DECODE:
      return "parse_response";
    default:
      return "";
  }
}

namespace {

// How far the request went: its JSON key and its words, one row each of enum rsu_sent.
struct Sent {
  int sent;
  const char* key;
  const char* words;
};
// The nothing row must stay first, because SentOf falls back on kSent[0].
constexpr Sent kSent[] = {
    {RSU_SENT_NOTHING, "nothing", "nothing"},
    {RSU_SENT_PART, "part", "part of the request"},
    {RSU_SENT_WHOLE, "whole", "the whole request"},
};

// Any value that is none of the rows reads as nothing sent.
const Sent& SentOf(int sent) {
  for (const Sent& row : kSent) {
    if (row.sent == sent) return row;
  }
  return kSent[0];
}

std::string SentWords(int sent) { return std::string(SentOf(sent).words) + " had been sent"; }

}  // namespace

namespace {

// A failed connect in the words of every tool (connect_failures.h), with the errno's name: ENOENT
// no socket, ECONNREFUSED nobody listens, EACCES or EPERM refused by DAC or SELinux.
std::string ConnectWhy(int error) {
  const std::string name = ErrnoName(error);
  if (const std::optional<protocol::ConnectFailure> failure = protocol::ConnectFailureOfErrno(error)) {
    const protocol::ConnectFailureRow& row = protocol::ConnectFailureOf(*failure);
    return std::string("could not connect to rild-oem: ") + row.word + " (" + name +
           "): " + row.means;
  }
  if (protocol::DeniedConnect(error)) {
    return "could not connect to rild-oem: refused by DAC or SELinux (" + name +
           "): the socket's owner, group and mode or the SELinux policy keep this process out "
           "(rsu doctor tells which)";
  }
  if (error == 0) return "";
  return "could not connect to rild-oem (" + name + ")";
}

}  // namespace

std::string CauseWhy(const rsu_cause& cause, int timeout_ms) {
  switch (cause.kind) {
    case RSU_CAUSE_CONNECT_FAILED:
      return ConnectWhy(cause.sys_errno);
    case RSU_CAUSE_NO_REPLY:
      // In rsu log's words for the same line (recv_data's, with its errno).
      if (cause.sys_errno != 0) {
        return rsu::log::ReceiveErrnoWords(cause.sys_errno) + " before any reply byte";
      }
      return "";
    case RSU_CAUSE_MODEM_ERROR_NO_CODE:
      return "the modem replied ERROR without a code";
    case RSU_CAUSE_TEXT_REPLY:
      return "a text reply of " + std::to_string(cause.result) +
             (cause.result == 1 ? " character" : " characters") +
             ", not data: the library wrote nothing";
    case RSU_CAUSE_DEADLINE: {
      std::string text =
          "the time limit of " + std::to_string(timeout_ms) + " ms (--timeout) passed ";
      switch (cause.step) {
        case RSU_STEP_LOCK:
          return text + "while another exchange held the lock (" +
                 std::to_string(cause.lock_retries) + " retries); nothing was sent";
        case RSU_STEP_CONNECT:
          return text + "while connecting to rild-oem (" + ErrnoName(cause.sys_errno) +
                 "); nothing was sent";
        case RSU_STEP_SEND:
          text += "while sending the request; " + SentWords(cause.sent);
          break;
        default:
          text += "while waiting for the reply (" + std::to_string(cause.received) +
                  " reply bytes came); " + SentWords(cause.sent);
          break;
      }
      return text + "; the connection was closed";
    }
    default:
      return "";
  }
}

const char* SentName(int sent) { return SentOf(sent).key; }

std::string SentNote(const rsu_cause& cause) {
  // A whole reply, text or too long for the buffer, came: it tells what the modem did.
  if (!protocol::ModemMayHaveActed(cause.kind, protocol::ChangesModem(cause.request_type),
                                   cause.sent) ||
      !protocol::EndsWithoutAWholeReply(cause.kind)) {
    return "";
  }
  return std::string(SentOf(cause.sent).words) +
         " reached the daemon before the exchange failed: the modem may have acted on it (read "
         "the SIM lock version before repeating it)";
}

}  // namespace rsu::cli
