#include "log/diagnose.h"

#include <algorithm>
#include <string_view>

#include "log/describe.h"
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
    c->step = "parse_response";
  } else {
    c->kind = CauseKind::kTextReply;
  }
}

// The first step on a failed exchange's way whose lines say so. One branch per cause, in the
// order of the steps: longer than most functions, but the order is the rule and reads best whole.
void Failed(const Exchange& e, Cause* c) {
  const ExchangeLines& lines = e.lines;
  auto fail = [c](CauseKind kind, const char* step) {
    c->kind = kind;
    c->step = step;
  };
  auto number = [&lines](LineId id, size_t index, int64_t fallback = 0) {
    return static_cast<int>(lines.Number(id, index, fallback));
  };
  const int result = *c->result;
  if (lines.Has(LineId::kDispatchUnsupported)) {
    fail(CauseKind::kUnsupportedRequest, protocol::kDispatcherFunction);
    c->request_id = number(LineId::kDispatchUnsupported, 0);
  } else if (lines.Has(LineId::kBufferNull)) {
    fail(CauseKind::kNoBuffer, "rsu_op_buff");
  } else if (lines.Has(LineId::kBufferLength)) {
    fail(CauseKind::kBadLengths, "rsu_op_buff");
    c->buffer_len = number(LineId::kBufferLength, 0);
    c->payload_len = number(LineId::kBufferLength, 1);
  } else if (lines.Has(LineId::kSetUpFailed)) {
    fail(CauseKind::kSetUpFailed, "setUp");
  } else if (e.lock_failed) {
    fail(CauseKind::kLockNotObtained, "s_mutex_operation");
    c->lock_retries = e.lock_retries.value_or(static_cast<int>(protocol::kLockRetries));
    c->lock_wait_ms = e.lock_wait_ms();
    c->holder = e.holder;
  } else if (lines.Has(LineId::kConnectFailed) || lines.Has(LineId::kConnectTargetFailed) ||
             lines.Has(LineId::kSendNotConnected)) {
    fail(CauseKind::kConnectFailed,
         lines.Has(LineId::kConnectTargetFailed) ? "connectTarget" : "sendRequest");
    c->error_code = number(LineId::kConnectFailed, 0, -1);
    c->denial = e.found_denial;
  } else if (lines.Has(LineId::kSendInvalid)) {
    fail(CauseKind::kHeaderValueTooLarge, "sendRequest");
    c->request_code = number(LineId::kSendInvalid, 0);
    c->request_type = number(LineId::kSendInvalid, 1);
  } else if (lines.Has(LineId::kSendSlot)) {
    fail(CauseKind::kSlotOutOfRange, "sendRequest");
  } else if (lines.Has(LineId::kSendTooLong)) {
    fail(CauseKind::kCommandTooLong, "sendRequest");
    c->command_length = number(LineId::kSendTooLong, 0);
  } else if (lines.Has(LineId::kSendMallocFailed)) {
    fail(CauseKind::kCommandAllocFailed, "sendRequest");
    c->command_length = e.command_length.value_or(-1);
  } else if (lines.Has(LineId::kSendArgCountFailed) || lines.Has(LineId::kSendLengthFailed) ||
             lines.Has(LineId::kSendCommandFailed)) {
    fail(CauseKind::kSendFailed, "sendRequest");
    c->send_part = lines.Has(LineId::kSendArgCountFailed)  ? SendPart::kArgCount
                   : lines.Has(LineId::kSendLengthFailed) ? SendPart::kCommandLength
                                                           : SendPart::kCommand;
  } else if (lines.Has(LineId::kSendRequestFailed)) {
    fail(CauseKind::kFrameNotSent, "sendRequest");
  } else if (lines.Has(LineId::kRecvNullBuffer)) {
    fail(CauseKind::kNoReplyBuffer, "recv_data");
  } else if (lines.Has(LineId::kRecvAllocFailed)) {
    const int body = number(LineId::kRecvLength, 0, 0);
    fail(body < 0 ? CauseKind::kNegativeReplyLength : CauseKind::kReplyAllocFailed, "recv_data");
    c->announced_length = body;
  } else if (lines.Has(LineId::kRecvLengthError)) {
    const int got = number(LineId::kRecvLengthError, 0);
    c->error_code = number(LineId::kRecvLengthError, 1);
    if (!lines.Has(LineId::kRecvLength)) {
      fail(got == 0 ? CauseKind::kClosedWithoutReply : CauseKind::kLengthBrokenOff, "recv_data");
      if (got != 0) c->received = got;
    } else {
      fail(CauseKind::kReplyBrokenOff, "recv_data");
      c->announced_length = number(LineId::kRecvLength, 0);
      c->received = std::max(got, 0);
    }
  } else if (lines.Has(LineId::kHexTooSmall)) {
    fail(CauseKind::kBufferTooSmall, "hexStringToByteArray");
    c->needed_length = number(LineId::kHexDecode, 0) / 2;
    c->buffer_len = number(LineId::kHexDecode, 1);
  } else if (lines.Has(LineId::kParseResponse) && result == MODEM_STATUS_MODEM_ERROR_3000) {
    fail(CauseKind::kModemError3000, "parse_response");
  } else if (lines.Has(LineId::kParseResponse) && result == MODEM_STATUS_MODEM_ERROR) {
    fail(CauseKind::kModemErrorOther, "parse_response");
    const LineFact* data = lines.Find(LineId::kRecvData);
    if (data != nullptr && data->text != "***") c->reply_text = data->text;
  } else if (const protocol::Operation* op = protocol::FindByFunction(e.operation);
             op != nullptr && op->buffer == protocol::BufferUse::kScratch &&
             !lines.Has(LineId::kSetUp) && result == MODEM_STATUS_FAILED) {
    fail(CauseKind::kResetScratchAllocFailed, op->function);
  } else {
    fail(CauseKind::kStepUnknown, "unknown");
  }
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
         kind == CauseKind::kModemError3001;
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
    case CauseKind::kLengthBrokenOff: return "length_broken_off";
    case CauseKind::kReplyBrokenOff: return "reply_broken_off";
    case CauseKind::kBufferTooSmall: return "buffer_too_small";
    case CauseKind::kModemError3000: return "modem_error_3000";
    case CauseKind::kModemError3001: return "modem_error_3001";
    case CauseKind::kModemErrorOther: return "modem_error_other";
    case CauseKind::kStepUnknown: return "step_unknown";
    case CauseKind::kIncomplete: return "incomplete";
  }
  return "unknown";
}

}  // namespace rsu::log
