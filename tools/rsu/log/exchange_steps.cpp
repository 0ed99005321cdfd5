#include "log/exchange_steps.h"

#include <algorithm>
#include <utility>

#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {

using protocol::LineId;

namespace {

void SetOperation(Exchange* e, const protocol::Operation* op) {
  if (op == nullptr || !e->operation.empty()) return;
  e->operation = op->function;
  e->request_type = op->type;
}

}  // namespace

PhaseRule RuleOf(const MatchedLine& line) {
  switch (line.id) {
    case LineId::kOperationEntry:
    case LineId::kResetEntry:
      return {kPhaseDispatched, kPhaseDispatched, kPhaseEntered};
    case LineId::kBufferNull:
    case LineId::kBufferLength:
      return {kPhaseEntered, kPhaseEntered, kPhaseExecuted};
    case LineId::kSetUp:
      return {kPhaseEntered, kPhaseEntered, kPhaseSetUp};
    case LineId::kSetUpFailed:
      return {kPhaseSetUp, kPhaseSetUp, kPhaseExecuted};
    case LineId::kTryLock:
    case LineId::kLockUnsuccessful:
      return {kPhaseSetUp, kPhaseLocking, kPhaseLocking};
    case LineId::kLockFailed:
      return {kPhaseSetUp, kPhaseLocking, kPhaseClosing};
    case LineId::kLockSuccessful:
      return {kPhaseSetUp, kPhaseLocking, kPhaseLocked};
    case LineId::kConnect:
      return {kPhaseLocked, kPhaseSending, kPhaseConnecting};
    case LineId::kConnectResult:
    case LineId::kConnectFailed:
      return {kPhaseConnecting, kPhaseSending, kPhaseConnecting};
    case LineId::kConnectTargetFailed:
      return {kPhaseConnecting, kPhaseConnecting, kPhaseClosing};
    case LineId::kSendStart:
      return {kPhaseConnecting, kPhaseConnecting, kPhaseSending};
    case LineId::kSendRequestFailed:
    case LineId::kDisconnectFd:
    case LineId::kDisconnectNotConnected:
    case LineId::kUnlock:
      return {kPhaseSending, kPhaseClosing, kPhaseClosing};
    case LineId::kDisconnect:
      return {kPhaseConnecting, kPhaseClosing, kPhaseClosing};
    case LineId::kExecuteResult:
      return {kPhaseClosing, kPhaseClosing, kPhaseExecuted};
    case LineId::kOperationExit:
    case LineId::kOperationExitBuffer:
      return {kPhaseEntered, kPhaseExecuted, kPhaseExited};
    default:
      break;
  }
  switch (line.row->step) {
    case protocol::Step::kDispatch:
      return {kPhaseNew, kPhaseNew, kPhaseDispatched};
    case protocol::Step::kReceive:
    case protocol::Step::kDecode:
      return {kPhaseSending, kPhaseReceiving, kPhaseReceiving};
    default:  // the lines of sendRequest
      return {kPhaseSending, kPhaseSending, kPhaseSending};
  }
}

bool IsEntry(LineId id) { return id == LineId::kOperationEntry || id == LineId::kResetEntry; }
bool IsExit(LineId id) { return id == LineId::kOperationExit || id == LineId::kOperationExitBuffer; }
bool IsGuard(LineId id) { return id == LineId::kBufferNull || id == LineId::kBufferLength; }
bool IsDispatch(const MatchedLine& line) { return line.row->step == protocol::Step::kDispatch; }

// With debug lines the dispatcher's and the entry line;
// without them setUp, and the buffer guard's error line, which is then all a refused call wrote.
bool CanStart(const MatchedLine& line) {
  return IsDispatch(line) || IsEntry(line.id) || line.id == LineId::kSetUp || IsGuard(line.id);
}

bool ConnectFailedLine(LineId id) {
  return id == LineId::kConnectFailed || id == LineId::kConnectTargetFailed ||
         id == LineId::kSendNotConnected;
}

Moment MomentOf(const Record& record) {
  Moment moment;
  moment.line = record.line;
  moment.text = record.time;
  moment.clock = record.clock;
  moment.us = record.time_us;
  moment.resolution_us = record.resolution_us;
  return moment;
}

std::string Shortened(const std::string& text) {
  return text.size() > kMessageKept ? text.substr(0, kMessageKept) : text;
}

void Remember(ExchangeLines* lines, const MatchedLine& line) {
  for (LineFact& fact : lines->facts) {
    if (fact.id == line.id) {
      ++fact.count;
      return;
    }
  }
  LineFact fact;
  fact.id = line.id;
  fact.count = 1;
  fact.number_count = static_cast<uint8_t>(std::min(line.numbers.size(), LineFact::kMostNumbers));
  std::copy_n(line.numbers.begin(), fact.number_count, fact.numbers.begin());
  // Only the traffic lines' text is read back: the reply and the command.
  if (line.id == LineId::kRecvData || line.id == LineId::kSendCommand) fact.text = Shortened(line.text);
  fact.character = line.character;
  lines->facts.push_back(std::move(fact));
}

// One case per line that tells something: a long switch, but each case is a line of the table.
void TakeValues(Exchange* e, LineProgress* b, const MatchedLine& p, const Moment& at) {
  const std::vector<int64_t>& n = p.numbers;
  auto number = [&n](size_t i) { return static_cast<int>(n[i]); };
  if (IsDispatch(p) && p.id != LineId::kDispatchUnsupported) {
    SetOperation(e, p.operation);
    e->request_id = p.operation->request_id;
    e->request_code = protocol::kDefaultRequestCode;
    if (!n.empty()) e->buffer_len = number(0);
    if (p.operation->payload && n.size() > 1) e->payload_len = number(1);
    return;
  }
  switch (p.id) {
    case LineId::kDispatchUnsupported:
      e->request_id = number(0);
      break;
    case LineId::kOperationEntry:
    case LineId::kResetEntry:
      b->has_entry = true;
      SetOperation(e, p.operation);
      e->request_code = number(1);
      if (n.size() > 2) (p.operation->payload ? e->payload_len : e->buffer_len) = number(2);
      if (p.operation->buffer == protocol::BufferUse::kScratch) {
        e->buffer_len = protocol::kResetScratchSize;
      }
      break;
    case LineId::kOperationExit:
    case LineId::kOperationExitBuffer:
      SetOperation(e, p.operation);
      break;
    case LineId::kSetUp:
      if (!b->set_up) b->set_up = at;
      break;
    case LineId::kTryLock:
      if (!b->first_try) b->first_try = at;
      break;
    case LineId::kLockUnsuccessful:
      b->last_unsuccessful = number(0);
      break;
    case LineId::kLockFailed:
      e->lock_failed = true;
      e->lock_wait_end = at;
      break;
    case LineId::kLockSuccessful:
      e->locked = at;
      e->lock_wait_end = at;
      break;
    case LineId::kUnlock:
      e->unlocked = at;
      break;
    case LineId::kSendStart:
      if (e->operation.empty()) SetOperation(e, protocol::FindByType(number(1)));
      if (e->request_type < 0) e->request_type = number(1);
      break;
    case LineId::kSendLength:
      e->command_length = number(0);
      break;
    case LineId::kSendInvalid:
      if (!e->request_code) e->request_code = number(0);
      break;
    case LineId::kSendCommand: {
      if (p.redacted) {
        e->redacted = true;
        break;
      }
      // "SIMMELOCK_COMMON,0,6407...": the request code is the first header byte.
      const std::string_view command = p.text;
      const size_t header = protocol::kPrefixLength;
      if (!e->request_code && command.size() >= header + 2) {
        const int high = protocol::HexDigitValue(command[header]);
        const int low = protocol::HexDigitValue(command[header + 1]);
        if (high >= 0 && low >= 0) e->request_code = high * 16 + low;
      }
      break;
    }
    case LineId::kRecvLength:
      e->reply_length = number(0);
      break;
    case LineId::kRecvData:
      if (p.redacted) e->redacted = true;
      break;
    default:
      break;
  }
}

StoppedAt StoppedAtPhase(const Exchange& e, int phase) {
  const ExchangeLines& lines = e.lines;
  switch (phase) {
    case kPhaseNew:
    case kPhaseDispatched:
    case kPhaseEntered:
      return StoppedAt::kBeforeExchange;
    case kPhaseSetUp:
    case kPhaseLocking:
      return StoppedAt::kLockWait;
    case kPhaseLocked:
    case kPhaseConnecting:
      return StoppedAt::kConnecting;
    case kPhaseSending:
      return lines.Has(LineId::kSendFree) && !lines.Has(LineId::kSendCommandFailed)
                 ? StoppedAt::kAwaitingReply
                 : StoppedAt::kSendingCommand;
    case kPhaseReceiving:
      return lines.Has(LineId::kRecvLength) && !lines.Has(LineId::kRecvData) &&
                     !lines.Has(LineId::kRecvResult)
                 ? StoppedAt::kAwaitingReplyBytes
                 : StoppedAt::kDecoding;
    case kPhaseClosing:
      return StoppedAt::kClosing;
    default:
      return StoppedAt::kBeforeReturn;
  }
}

}  // namespace rsu::log
