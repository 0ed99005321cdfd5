#include "log/exchange_steps.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {

using protocol::LineId;

namespace {

// The first line that names the operation settles it; later ones, and a null from a failed
// look-up, change neither field.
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
    case LineId::kDeadline:  // after the lines of the step the limit ended, whichever it was
      return {kPhaseLocking, kPhaseClosing, kPhaseLocking};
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
  // Only the traffic lines' text is read back (the reply and the command), and the step that the
  // deadline line names.
  if (line.id == LineId::kRecvData || line.id == LineId::kSendCommand ||
      line.id == LineId::kDeadline) {
    fact.text = Shortened(line.text);
  }
  fact.character = line.character;
  lines->facts.push_back(std::move(fact));
}

namespace {

// What one line tells, beside the line itself.
struct Taking {
  Exchange* e;
  LineProgress* b;
  const MatchedLine& p;
  const Moment& at;
  // Does not check the index: a caller tests the size first where a line may come without that
  // value.
  int Number(size_t i) const { return static_cast<int>(p.numbers[i]); }
};

using Take = void (*)(const Taking& t);

// Needs a non-null operation, which is why TakeValues keeps kDispatchUnsupported away from here.
// The request code is a default that TakeEntry overwrites; TakeInvalid and TakeCommand, which fill
// only an empty one, leave it.
void TakeDispatch(const Taking& t) {
  SetOperation(t.e, t.p.operation);
  t.e->request_id = t.p.operation->request_id;
  t.e->request_code = protocol::kDefaultRequestCode;
  if (!t.p.numbers.empty()) t.e->buffer_len = t.Number(0);
  if (t.p.operation->payload && t.p.numbers.size() > 1) t.e->payload_len = t.Number(1);
}
void TakeUnsupported(const Taking& t) { t.e->request_id = t.Number(0); }
void TakeEntry(const Taking& t) {
  t.b->has_entry = true;
  SetOperation(t.e, t.p.operation);
  t.e->request_code = t.Number(1);
  // The third number is one length with two meanings: the payload's for an operation that sends
  // one, otherwise the buffer's.
  if (t.p.numbers.size() > 2) {
    (t.p.operation->payload ? t.e->payload_len : t.e->buffer_len) = t.Number(2);
  }
  // The scratch buffer has a fixed size, so this replaces any buffer length taken just above.
  if (t.p.operation->buffer == protocol::BufferUse::kScratch) {
    t.e->buffer_len = protocol::kResetScratchSize;
  }
}
void TakeExit(const Taking& t) { SetOperation(t.e, t.p.operation); }
void TakeSetUp(const Taking& t) {
  if (!t.b->set_up) t.b->set_up = t.at;
}
void TakeTryLock(const Taking& t) {
  if (!t.b->first_try) t.b->first_try = t.at;
}
// Overwritten by each retry, so it ends as the latest attempt's number, while the kept fact holds
// the first.
void TakeUnsuccessful(const Taking& t) { t.b->last_unsuccessful = t.Number(0); }
void TakeLockFailed(const Taking& t) {
  t.e->lock_failed = true;
  // Both ways out of the wait set this, here and in TakeLocked, so a wait that gave up can be
  // timed too.
  t.e->lock_wait_end = t.at;
}
void TakeLocked(const Taking& t) {
  t.e->locked = t.at;
  t.e->lock_wait_end = t.at;
}
void TakeUnlock(const Taking& t) { t.e->unlocked = t.at; }
void TakeSendStart(const Taking& t) {
  // Serves captures without an entry or dispatcher line. If the type has no known operation, the
  // name stays empty and the next line still keeps the raw type.
  if (t.e->operation.empty()) SetOperation(t.e, protocol::FindByType(t.Number(1)));
  if (t.e->request_type < 0) t.e->request_type = t.Number(1);
}
void TakeCommandLength(const Taking& t) { t.e->command_length = t.Number(0); }
void TakeInvalid(const Taking& t) {
  if (!t.e->request_code) t.e->request_code = t.Number(0);
}
void TakeCommand(const Taking& t) {
  // The text holds no real header once redacted, so no request code may be read from it.
  if (t.p.redacted) {
    t.e->redacted = true;
    return;
  }
  // "SIMMELOCK_COMMON,0,6407...": the request code is the first header byte.
  const std::string_view command = t.p.text;
  const size_t header = protocol::kPrefixLength;
  // Both digits must be there and be hex, or the code stays unset. For "6407..." the digits 6 and
  // 4 give 6 * 16 + 4 = 100.
  if (!t.e->request_code && command.size() >= header + 2) {
    const int high = protocol::HexDigitValue(command[header]);
    const int low = protocol::HexDigitValue(command[header + 1]);
    if (high >= 0 && low >= 0) t.e->request_code = high * 16 + low;
  }
}
void TakeReplyLength(const Taking& t) { t.e->reply_length = t.Number(0); }
void TakeReply(const Taking& t) {
  if (t.p.redacted) t.e->redacted = true;
}

// The lines that tell something about the exchange beyond themselves, and what (the dispatcher's
// lines that name an operation all take it alike).
constexpr struct {
  LineId id;
  Take take;
} kTakes[] = {
    {LineId::kDispatchUnsupported, TakeUnsupported},
    {LineId::kOperationEntry, TakeEntry},
    {LineId::kResetEntry, TakeEntry},
    {LineId::kOperationExit, TakeExit},
    {LineId::kOperationExitBuffer, TakeExit},
    {LineId::kSetUp, TakeSetUp},
    {LineId::kTryLock, TakeTryLock},
    {LineId::kLockUnsuccessful, TakeUnsuccessful},
    {LineId::kLockFailed, TakeLockFailed},
    {LineId::kLockSuccessful, TakeLocked},
    {LineId::kUnlock, TakeUnlock},
    {LineId::kSendStart, TakeSendStart},
    {LineId::kSendLength, TakeCommandLength},
    {LineId::kSendInvalid, TakeInvalid},
    {LineId::kSendCommand, TakeCommand},
    {LineId::kRecvLength, TakeReplyLength},
    {LineId::kRecvData, TakeReply},
};

// kTakes by line, for a look-up per line.
const std::array<Take, std::size(protocol::kLogLines)>& TakeByLine() {
  // Built on the first call, then only read. Ids index it directly, so each must be below the
  // number of rows in kLogLines; lines without a row in kTakes stay null.
  static const auto table = [] {
    std::array<Take, std::size(protocol::kLogLines)> made{};
    for (const auto& row : kTakes) made[static_cast<size_t>(row.id)] = row.take;
    return made;
  }();
  return table;
}

}  // namespace

void TakeValues(Exchange* e, LineProgress* b, const MatchedLine& p, const Moment& at) {
  const Taking taking{e, b, p, at};
  // Dispatcher lines have no row in kTakes except the unsupported one, so they must be caught
  // before the look-up or their values would be lost.
  if (IsDispatch(p) && p.id != LineId::kDispatchUnsupported) {
    TakeDispatch(taking);
    return;
  }
  if (const Take take = TakeByLine()[static_cast<size_t>(p.id)]; take != nullptr) take(taking);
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
      // The phase alone cannot tell a command under way from one already sent. kSendFree without
      // kSendCommandFailed counts as sent, with the reply outstanding.
      return lines.Has(LineId::kSendFree) && !lines.Has(LineId::kSendCommandFailed)
                 ? StoppedAt::kAwaitingReply
                 : StoppedAt::kSendingCommand;
    case kPhaseReceiving:
      // A length with neither data nor a result after it means the body had not arrived; any other
      // mix counts as decoding.
      return lines.Has(LineId::kRecvLength) && !lines.Has(LineId::kRecvData) &&
                     !lines.Has(LineId::kRecvResult)
                 ? StoppedAt::kAwaitingReplyBytes
                 : StoppedAt::kDecoding;
    case kPhaseClosing:
      return StoppedAt::kClosing;
    // Reached for kPhaseExecuted and kPhaseExited.
    default:
      return StoppedAt::kBeforeReturn;
  }
}

}  // namespace rsu::log
