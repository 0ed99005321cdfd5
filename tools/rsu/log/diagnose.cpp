#include "log/diagnose.h"

#include <algorithm>
#include <string_view>

#include "log/describe.h"
#include "protocol/causes.h"
#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"
#include "protocol/results.h"
#include "tools/common/names.h"

namespace rsu::log {
namespace {

using protocol::LineId;

// The first character of the modem's error word that is not a hex digit: the one that
// "checkByte Error: %c" shows for an error reply.
constexpr char FirstNonHex(std::string_view word) {
  for (char c : word) {
    if (protocol::HexDigitValue(c) < 0) return c;
  }
  return '\0';
}
constexpr char kErrorMark = FirstNonHex(protocol::kErrorWord);
// "ERROR:3001": the word, the colon and the code's digits.
constexpr int kError3001Length = static_cast<int>(sizeof(protocol::kErrorWord) - 1 + 1 + 4);
static_assert(protocol::kModemError3001 >= 1000 && protocol::kModemError3001 <= 9999,
              "four digits");

// The function a failed step is named after: the one that writes the rule's line, or the call
// its first word names (executeRequest's "connectTarget failed!", the lock's "s_mutex_operation
// lock failed !!!").
enum class StepFrom { kWriter, kCallee };

// For a failure that no line shows.
constexpr char kUnknownStep[] = "unknown";

std::string StepOf(LineId id, StepFrom from) {
  const protocol::LogLine& row = protocol::LineOf(id);
  if (from == StepFrom::kWriter) return row.function;
  const std::string_view format = row.format;
  return std::string(format.substr(0, format.find(' ')));
}

const LineFact* ExitLine(const ExchangeLines& lines) {
  const LineFact* exit = lines.Find(LineId::kOperationExit);
  return exit != nullptr ? exit : lines.Find(LineId::kOperationExitBuffer);
}

int ResultOf(const ExchangeLines& lines) {
  if (const LineFact* exit = ExitLine(lines); exit != nullptr && exit->number_count > 0) {
    return static_cast<int>(exit->numbers[0]);
  }
  if (lines.Has(LineId::kExecuteResult)) {
    return static_cast<int>(lines.Number(LineId::kExecuteResult, 0));
  }
  if (lines.Has(LineId::kDispatchUnsupported)) return MODEM_STATUS_UNSUPPORTED_COMMAND;
  if (lines.Has(LineId::kBufferNull) || lines.Has(LineId::kBufferLength)) {
    return MODEM_STATUS_BUFFER_ERROR;
  }
  return 0;
}

// A result of 0 or more: what it counts, settled by the decoding lines.
void Completed(const Exchange& e, Cause* c) {
  const ExchangeLines& lines = e.lines;
  const int result = *c->result;
  if (lines.Has(LineId::kHexDecode) && !lines.Has(LineId::kHexTooSmall)) {
    const protocol::Operation* op = protocol::FindByFunction(e.operation);
    c->kind = CauseKind::kReplyBytes;
    c->reset_scratch = op != nullptr && op->buffer == protocol::BufferUse::kScratch;
    return;
  }
  if (!lines.Has(LineId::kParseResponse)) return;  // kCompleted
  const int body = static_cast<int>(lines.Number(LineId::kRecvLength, 0, -1));
  const LineFact* data = lines.Find(LineId::kRecvData);
  const bool shown = data != nullptr && data->text != "***";
  const LineFact* check = lines.Find(LineId::kCheckByteError);
  const char first = check != nullptr ? check->character : '\0';
  if (result == 0 && (body == 0 || (shown && data->text.empty()) || check == nullptr)) {
    c->kind = CauseKind::kEmptyReply;
  } else if (result == 0) {
    c->kind = CauseKind::kNullReply;
  } else if (result == MODEM_STATUS_MODEM_ERROR_3001 &&
             ((shown && data->text.rfind(protocol::kErrorWord, 0) == 0) ||
              (!shown && first == kErrorMark && body >= kError3001Length))) {
    c->kind = CauseKind::kModemError3001;
    c->step = StepOf(LineId::kParseResponse, StepFrom::kWriter);
  } else {
    c->kind = CauseKind::kTextReply;
    const protocol::Operation* op = protocol::FindByFunction(e.operation);
    c->key_expected = op != nullptr && op->secret;
    if (c->key_expected) c->step = StepOf(LineId::kParseResponse, StepFrom::kWriter);
  }
}

int Number(const ExchangeLines& lines, LineId id, size_t index, int64_t fallback = 0) {
  return static_cast<int>(lines.Number(id, index, fallback));
}

// A rule's numbers, and a finer kind where the line's values decide it.
using Take = void (*)(const Exchange& e, Cause* c);

struct FailureRule {
  LineId line;        // the exchange wrote this line...
  int result = 0;     // ...and, when not 0, returned this
  CauseKind kind;
  LineId step_line;   // the failed step: this line's function
  StepFrom step_from;
  Take take;
};

void TakeRequestId(const Exchange& e, Cause* c) {
  c->request_id = Number(e.lines, LineId::kDispatchUnsupported, 0);
}
void TakeLengths(const Exchange& e, Cause* c) {
  c->buffer_len = Number(e.lines, LineId::kBufferLength, 0);
  c->payload_len = Number(e.lines, LineId::kBufferLength, 1);
}
void TakeLock(const Exchange& e, Cause* c) {
  c->lock_retries = e.lock_retries.value_or(static_cast<int>(protocol::kLockRetries));
  c->lock_wait_ms = e.lock_wait_ms();
  c->holder = e.holder;
}
void TakeConnect(const Exchange& e, Cause* c) {
  c->error_code = Number(e.lines, LineId::kConnectFailed, 0, -1);
  c->denial = e.found_denial;
  c->denials = e.denial_verdicts;
  // The connect line carries no errno: what a denial tells is the table's verdict.
  protocol::ConnectSeen seen;
  seen.errno_known = false;
  seen.denial = static_cast<bool>(c->denial);
  const protocol::ConnectVerdict verdict = protocol::JudgeConnect(seen);
  c->possible_failures.assign(verdict.gates, verdict.gates + verdict.count);
}
void TakeHeader(const Exchange& e, Cause* c) {
  c->request_code = Number(e.lines, LineId::kSendInvalid, 0);
  c->request_type = Number(e.lines, LineId::kSendInvalid, 1);
}
void TakeTooLong(const Exchange& e, Cause* c) {
  c->command_length = Number(e.lines, LineId::kSendTooLong, 0);
}
void TakeCommandLength(const Exchange& e, Cause* c) {
  c->command_length = e.command_length.value_or(-1);
}
void TakeArgCount(const Exchange& /*e*/, Cause* c) { c->send_part = SendPart::kArgCount; }
void TakeLengthPart(const Exchange& /*e*/, Cause* c) { c->send_part = SendPart::kCommandLength; }
void TakeCommandPart(const Exchange& /*e*/, Cause* c) { c->send_part = SendPart::kCommand; }
void TakeAlloc(const Exchange& e, Cause* c) {
  const int body = Number(e.lines, LineId::kRecvLength, 0, 0);
  if (body < 0) c->kind = CauseKind::kNegativeReplyLength;
  c->announced_length = body;
}
void TakeRecvError(const Exchange& e, Cause* c) {
  const int got = Number(e.lines, LineId::kRecvLengthError, 0);
  c->error_code = Number(e.lines, LineId::kRecvLengthError, 1);
  if (!e.lines.Has(LineId::kRecvLength)) {
    // ret=-1: the receive failed before any byte came (its errno says why); 0: the daemon closed.
    if (got < 0) {
      c->kind = CauseKind::kNothingReceived;
    } else {
      c->kind = got == 0 ? CauseKind::kClosedWithoutReply : CauseKind::kLengthBrokenOff;
      if (got != 0) c->received = got;
    }
  } else {
    c->kind = CauseKind::kReplyBrokenOff;
    c->announced_length = Number(e.lines, LineId::kRecvLength, 0);
    c->received = std::max(got, 0);
  }
}
void TakeNeeded(const Exchange& e, Cause* c) {
  c->needed_length = static_cast<int>(
      protocol::NeededBytes(static_cast<uint32_t>(Number(e.lines, LineId::kHexDecode, 0))));
  c->buffer_len = Number(e.lines, LineId::kHexDecode, 1);
}
// Whether an error reply carries a code, as parse_response reads it: the text split at colons
// (empty parts skipped), the word first, and a code when the next part begins as a number does.
bool HasErrorCode(std::string_view text) {
  auto next = [&text]() {
    while (!text.empty() && text.front() == ':') text.remove_prefix(1);
    const std::string_view part = text.substr(0, text.find(':'));
    text.remove_prefix(part.size());
    return part;
  };
  if (next() != protocol::kErrorWord) return false;
  std::string_view code = next();
  while (!code.empty() && (code.front() == ' ' || (code.front() >= '\t' && code.front() <= '\r'))) {
    code.remove_prefix(1);
  }
  if (!code.empty() && (code.front() == '+' || code.front() == '-')) code.remove_prefix(1);
  return !code.empty() && code.front() >= '0' && code.front() <= '9';
}

void TakeReplyText(const Exchange& e, Cause* c) {
  const LineFact* data = e.lines.Find(LineId::kRecvData);
  if (data != nullptr && data->text != "***") c->reply_text = data->text;
  // Withheld, only the length tells: "ERROR" or "ERROR:" has no room for a code.
  const int body = Number(e.lines, LineId::kRecvLength, 0, -1);
  constexpr int kWord = static_cast<int>(sizeof(protocol::kErrorWord) - 1);
  c->bare_error = c->reply_text ? !HasErrorCode(*c->reply_text) : body >= 0 && body <= kWord + 1;
}

using K = CauseKind;
using L = LineId;
constexpr StepFrom kWriter = StepFrom::kWriter;
constexpr StepFrom kCallee = StepFrom::kCallee;

// The first rule whose line a failed exchange wrote names its cause: in the order of the steps,
// so that the earliest failure is the one reported.
constexpr FailureRule kFailureRules[] = {
    {L::kDispatchUnsupported, 0, K::kUnsupportedRequest, L::kDispatchUnsupported, kWriter,
     TakeRequestId},
    {L::kBufferNull, 0, K::kNoBuffer, L::kBufferNull, kWriter, nullptr},
    {L::kBufferLength, 0, K::kBadLengths, L::kBufferLength, kWriter, TakeLengths},
    {L::kSetUpFailed, 0, K::kSetUpFailed, L::kSetUpFailed, kCallee, nullptr},
    {L::kLockFailed, 0, K::kLockNotObtained, L::kLockFailed, kCallee, TakeLock},
    {L::kConnectTargetFailed, 0, K::kConnectFailed, L::kConnectTargetFailed, kCallee,
     TakeConnect},
    // Without executeRequest's line, the failed connect shows in sendRequest's.
    {L::kConnectFailed, 0, K::kConnectFailed, L::kSendNotConnected, kWriter, TakeConnect},
    {L::kSendNotConnected, 0, K::kConnectFailed, L::kSendNotConnected, kWriter, TakeConnect},
    {L::kSendInvalid, 0, K::kHeaderValueTooLarge, L::kSendInvalid, kWriter, TakeHeader},
    {L::kSendSlot, 0, K::kSlotOutOfRange, L::kSendSlot, kWriter, nullptr},
    {L::kSendTooLong, 0, K::kCommandTooLong, L::kSendTooLong, kWriter, TakeTooLong},
    {L::kSendMallocFailed, 0, K::kCommandAllocFailed, L::kSendMallocFailed, kWriter,
     TakeCommandLength},
    {L::kSendArgCountFailed, 0, K::kSendFailed, L::kSendArgCountFailed, kWriter, TakeArgCount},
    {L::kSendLengthFailed, 0, K::kSendFailed, L::kSendLengthFailed, kWriter, TakeLengthPart},
    {L::kSendCommandFailed, 0, K::kSendFailed, L::kSendCommandFailed, kWriter, TakeCommandPart},
    {L::kSendRequestFailed, 0, K::kFrameNotSent, L::kSendRequestFailed, kCallee, nullptr},
    {L::kRecvNullBuffer, 0, K::kNoReplyBuffer, L::kRecvNullBuffer, kWriter, nullptr},
    {L::kRecvAllocFailed, 0, K::kReplyAllocFailed, L::kRecvAllocFailed, kWriter, TakeAlloc},
    {L::kRecvLengthError, 0, K::kClosedWithoutReply, L::kRecvLengthError, kWriter,
     TakeRecvError},
    {L::kHexTooSmall, 0, K::kBufferTooSmall, L::kHexTooSmall, kWriter, TakeNeeded},
    {L::kParseResponse, MODEM_STATUS_MODEM_ERROR_3000, K::kModemError3000, L::kParseResponse,
     kWriter, nullptr},
    {L::kParseResponse, MODEM_STATUS_MODEM_ERROR, K::kModemErrorOther, L::kParseResponse,
     kWriter, TakeReplyText},
    // Only the library's deadline line: the limit passed before the connect was tried.
    {L::kDeadline, 0, K::kDeadlinePassed, L::kDeadline, kWriter, nullptr},
};

// A step named from a line's first word is a call that executeRequest made and reports on.
constexpr bool CalleesAreExecuteRequests() {
  for (const FailureRule& rule : kFailureRules) {
    if (rule.step_from == kCallee &&
        std::string_view(protocol::LineOf(rule.step_line).function) != "executeRequest") {
      return false;
    }
  }
  return true;
}
static_assert(CalleesAreExecuteRequests());

// The dispatcher's lines are written by the function the operations' table names.
static_assert(std::string_view(protocol::LineOf(LineId::kDispatchUnsupported).function) ==
              protocol::kDispatcherFunction);

// The thread's time limit that ended the call, when the library's line says so.
void TakeDeadline(const Exchange& e, Cause* c) {
  const LineFact* deadline = e.lines.Find(LineId::kDeadline);
  if (deadline == nullptr) return;
  c->deadline_ms = Number(e.lines, LineId::kDeadline, 0);
  c->deadline_step = deadline->text;
}

// The first step on a failed exchange's way whose lines say so.
void Failed(const Exchange& e, Cause* c) {
  const int result = *c->result;
  TakeDeadline(e, c);
  for (const FailureRule& rule : kFailureRules) {
    if (!e.lines.Has(rule.line) || (rule.result != 0 && rule.result != result)) continue;
    c->kind = rule.kind;
    c->step = StepOf(rule.step_line, rule.step_from);
    if (rule.take != nullptr) rule.take(e, c);
    return;
  }
  // Past the lines: a reset that failed before its setUp could not allocate its scratch area.
  const protocol::Operation* op = protocol::FindByFunction(e.operation);
  if (op != nullptr && op->buffer == protocol::BufferUse::kScratch &&
      !e.lines.Has(LineId::kSetUp) && result == MODEM_STATUS_FAILED) {
    c->kind = CauseKind::kResetScratchAllocFailed;
    c->step = op->function;
    return;
  }
  c->kind = CauseKind::kStepUnknown;
  c->step = kUnknownStep;
}

ReplyKind ReplyKindOf(CauseKind kind) {
  switch (kind) {
    case CauseKind::kReplyBytes:
      return ReplyKind::kBytes;
    case CauseKind::kEmptyReply:
      return ReplyKind::kEmpty;
    case CauseKind::kNullReply:
      return ReplyKind::kNull;
    case CauseKind::kTextReply:
      return ReplyKind::kText;
    case CauseKind::kModemError3001:
      return ReplyKind::kError3001;
    default:
      return ReplyKind::kUnknown;
  }
}

}  // namespace

bool Cause::failed() const {
  return kind == CauseKind::kIncomplete || (result && *result < 0) ||
         kind == CauseKind::kModemError3001 || (kind == CauseKind::kTextReply && key_expected);
}

Cause Diagnose(const Exchange& e) {
  Cause c;
  if (!e.complete) {
    c.kind = CauseKind::kIncomplete;
    c.incomplete = e.incomplete;
    c.holder = e.holder;
    if (c.incomplete.stopped == StoppedAt::kAwaitingReplyBytes) {
      c.announced_length = static_cast<int>(e.lines.Number(LineId::kRecvLength, 0));
    }
    return c;
  }
  c.result = ResultOf(e.lines);
  if (*c.result >= 0) {
    Completed(e, &c);
  } else {
    Failed(e, &c);
  }
  return c;
}

const char* ResultName(const Cause& cause) {
  if (cause.kind == CauseKind::kIncomplete || !cause.result) return "INCOMPLETE";
  // A 1 that is the modem's ERROR:3001 has that name; as a count it is "OK" like any other.
  if (cause.kind == CauseKind::kModemError3001) {
    return protocol::FindResult(MODEM_STATUS_MODEM_ERROR_3001)->name;
  }
  // A text where the key was due: rsu names it by the library's cause.
  if (cause.kind == CauseKind::kTextReply && cause.key_expected) {
    return protocol::FindCauseKind(RSU_CAUSE_TEXT_REPLY)->name;
  }
  return tools::ResultName(*cause.result);
}

void Conclude(Exchange* e) {
  e->cause = Diagnose(*e);
  const Cause& c = e->cause;
  e->result = c.result;
  e->reply_kind = ReplyKindOf(c.kind);
  e->result_name = ResultName(c);
  e->failed_step = c.step;
  e->needed_length = c.needed_length;
  e->denial.reset();
  if (c.denial) e->denial = c.denial->text;
  e->meaning = Meaning(c);
  e->diagnosis = Describe(c);
}

const char* CauseKindName(CauseKind kind) {
  switch (kind) {
    case CauseKind::kCompleted: return "completed";
    case CauseKind::kReplyBytes: return "reply_bytes";
    case CauseKind::kEmptyReply: return "empty_reply";
    case CauseKind::kNullReply: return "null_reply";
    case CauseKind::kTextReply: return "text_reply";
    case CauseKind::kUnsupportedRequest: return "unsupported_request";
    case CauseKind::kNoBuffer: return "no_buffer";
    case CauseKind::kBadLengths: return "bad_lengths";
    case CauseKind::kResetScratchAllocFailed: return "reset_scratch_alloc_failed";
    case CauseKind::kSetUpFailed: return "setup_failed";
    case CauseKind::kLockNotObtained: return "lock_not_obtained";
    case CauseKind::kConnectFailed: return "connect_failed";
    case CauseKind::kHeaderValueTooLarge: return "header_value_too_large";
    case CauseKind::kSlotOutOfRange: return "slot_out_of_range";
    case CauseKind::kCommandTooLong: return "command_too_long";
    case CauseKind::kCommandAllocFailed: return "command_alloc_failed";
    case CauseKind::kSendFailed: return "send_failed";
    case CauseKind::kFrameNotSent: return "frame_not_sent";
    case CauseKind::kNoReplyBuffer: return "no_reply_buffer";
    case CauseKind::kNegativeReplyLength: return "negative_reply_length";
    case CauseKind::kReplyAllocFailed: return "reply_alloc_failed";
    case CauseKind::kClosedWithoutReply: return "closed_without_reply";
    case CauseKind::kNothingReceived: return "nothing_received";
    case CauseKind::kLengthBrokenOff: return "length_broken_off";
    case CauseKind::kReplyBrokenOff: return "reply_broken_off";
    case CauseKind::kBufferTooSmall: return "buffer_too_small";
    case CauseKind::kModemError3000: return "modem_error_3000";
    case CauseKind::kModemError3001: return "modem_error_3001";
    case CauseKind::kModemErrorOther: return "modem_error_other";
    case CauseKind::kDeadlinePassed: return "deadline_passed";
    case CauseKind::kStepUnknown: return "step_unknown";
    case CauseKind::kIncomplete: return "incomplete";
  }
  return "unknown";
}

const char* DenialReasonName(DenialReason reason) {
  switch (reason) {
    case DenialReason::kTaken: return "taken";
    case DenialReason::kPermissive: return "permissive";
    case DenialReason::kOtherTarget: return "other_target";
    case DenialReason::kOtherProcess: return "other_process";
    case DenialReason::kNoPid: return "no_pid";
    case DenialReason::kPidReused: return "pid_reused";
    case DenialReason::kAmbiguousPid: return "ambiguous_pid";
    case DenialReason::kFarInTime: return "far_in_time";
    case DenialReason::kDuplicate: return "duplicate";
  }
  return "unknown";
}

const char* DenialTargetName(DenialTarget target) {
  switch (target) {
    case DenialTarget::kOther: return "other";
    case DenialTarget::kSockFile: return "sock_file";
    case DenialTarget::kDaemonSocket: return "daemon_socket";
  }
  return "unknown";
}


}  // namespace rsu::log
