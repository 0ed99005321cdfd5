#include "log/assemble.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/line_match.h"
#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {
namespace {

using protocol::LineId;

// How far an exchange has come, in the order its lines are written.
enum Phase {
  kPhaseNew = 0,
  kPhaseDispatched,
  kPhaseEntered,
  kPhaseSetUp,
  kPhaseLocking,
  kPhaseLocked,
  kPhaseConnecting,
  kPhaseSending,
  kPhaseReceiving,
  kPhaseClosing,
  kPhaseExecuted,
  kPhaseExited,
};

// The phases in which a line can come, and the phase it leads to.
struct PhaseRule {
  int min_phase;
  int max_phase;
  int next_phase;
};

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

// Lines an exchange can begin with: with debug lines the dispatcher's and the entry line;
// without them setUp, and the buffer guard's error line, which is then all a refused call wrote.
bool CanStart(const MatchedLine& line) {
  return IsDispatch(line) || IsEntry(line.id) || line.id == LineId::kSetUp || IsGuard(line.id);
}

// A failed connect, which a denial near it may explain.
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

// Messages are kept for the report's quotes only, which show 120 characters.
constexpr size_t kMessageKept = 200;

std::string Shortened(const std::string& text) {
  return text.size() > kMessageKept ? text.substr(0, kMessageKept) : text;
}

// Lines of input within which a denial can explain another process's failed connect, and an
// exit line still follows "executeRequest: ret:".
constexpr size_t kNearLines = 200;
// Lines of input for which a denial of one process is kept for a failed connect of the same.
constexpr size_t kSamePidLines = 100000;

struct Key {
  int pid;
  int tid;
  bool operator==(const Key& other) const { return pid == other.pid && tid == other.tid; }
};
struct KeyHash {
  size_t operator()(const Key& key) const {
    return std::hash<int64_t>()((static_cast<int64_t>(key.pid) << 32) ^ static_cast<uint32_t>(key.tid));
  }
};

struct KeptDenial {
  size_t line = 0;
  int line_pid = -1;   // the logcat line's
  int field_pid = -1;  // the denial's own "pid=" field
  std::string text;
};

}  // namespace

// An exchange while its lines come, and after it closed until nothing can change it.
struct Building {
  Exchange exchange;
  int phase = kPhaseNew;
  bool has_entry = false;
  int last_unsuccessful = -1;
  std::optional<Moment> first_try;
  std::optional<Moment> set_up;
  // Settling.
  bool closed = false;
  bool awaits_exit = false;     // closed at "executeRequest: ret:" without its entry line
  bool awaits_denial = false;   // a failed connect: a denial may follow within kNearLines
  bool awaits_holder = false;   // gave up on the lock held by an exchange still open
  size_t deadline = 0;          // the input line after which the first two end
  size_t denial_rank = 0;
};

struct LockOwner {
  size_t number = 0;
  bool closed = false;  // closed without unlocking: incomplete, so it may still hold the lock
  LockHolder holder;
};

struct Assembler::State {
  OnExchange on_exchange;
  bool finishing = false;  // the input has ended: what is left goes out in number order
  size_t next_number = 1;
  size_t line = 0;  // the last input line seen
  size_t library_lines = 0;
  size_t outside_lines = 0;
  size_t other_tags = 0;

  std::map<size_t, Building> live;  // by number: open, or closed and waiting
  std::unordered_map<int, std::unordered_map<int, std::vector<size_t>>> open;  // pid, tid
  std::unordered_map<Key, size_t, KeyHash> exit_waiters;
  std::deque<std::pair<size_t, size_t>> deadlines;  // (deadline, number), in line order
  std::unordered_map<int, LockOwner> lock_owners;   // by pid
  std::unordered_map<size_t, std::vector<size_t>> holder_waiters;

  std::deque<KeptDenial> recent_denials;  // of the last kNearLines lines, any process
  std::unordered_map<int, KeptDenial> denial_by_pid;  // the latest of each process
  std::deque<std::pair<size_t, int>> denial_ages;     // (line, pid), to drop old ones

  std::vector<size_t> OpenOf(const Key& key) const {
    const auto pid_open = open.find(key.pid);
    if (pid_open == open.end()) return {};
    const auto thread_open = pid_open->second.find(key.tid);
    return thread_open == pid_open->second.end() ? std::vector<size_t>() : thread_open->second;
  }
  void Line(const Record& record);
  void Apply(Building* b, const Record& record, const MatchedLine& line);
  size_t Start(const Key& key, const Record& record, bool began_before);
  void Cut(size_t number, CutReason reason, const Record* at);
  void Close(size_t number);
  void TryRelease(size_t number);
  void Release(size_t number);
  void Advance(size_t line);
  void HolderClosed(int pid, const LockHolder& info);
  void OfferDenial(Building* b, const KeptDenial& denial);
  void FindDenial(Building* b);
  void TakeDenial(const Record& record);
  void ProcessEvent(const Record& record, int pid, bool died);
  void Finish();
};

namespace {

void SetOperation(Exchange* e, const protocol::Operation* op) {
  if (op == nullptr || !e->operation.empty()) return;
  e->operation = op->function;
  e->request_type = op->type;
}

void Remember(ExchangeLines* lines, const MatchedLine& line, const Moment& at) {
  for (LineFact& fact : lines->facts) {
    if (fact.id == line.id) {
      ++fact.count;
      return;
    }
  }
  LineFact fact;
  fact.id = line.id;
  fact.count = 1;
  fact.at = at;
  fact.numbers = line.numbers;
  fact.text = Shortened(line.text);
  fact.character = line.character;
  lines->facts.push_back(std::move(fact));
}

// Facts taken from the line into the exchange's own fields.
void TakeValues(Exchange* e, Building* b, const MatchedLine& p, const Moment& at) {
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

// Where an exchange was when its lines stopped.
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

}  // namespace

void Assembler::State::Apply(Building* b, const Record& record, const MatchedLine& line) {
  Exchange& e = b->exchange;
  const Moment at = MomentOf(record);
  if (e.line_count == 0) e.start = at;
  e.end = at;
  ++e.line_count;
  if (record.priority == 'D' || record.priority == 'V') e.debug_lines = true;
  Remember(&e.lines, line, at);
  e.incomplete.last_message = Shortened(record.message);
  b->phase = std::max(b->phase, RuleOf(line).next_phase);
  TakeValues(&e, b, line, at);

  // The exchange lock's owner, for the waits that give up while it is held.
  if (line.id == LineId::kLockSuccessful) {
    LockOwner& owner = lock_owners[e.pid];
    owner = LockOwner();
    owner.number = e.number;
  } else if (line.id == LineId::kUnlock) {
    const auto it = lock_owners.find(e.pid);
    if (it != lock_owners.end() && it->second.number == e.number) lock_owners.erase(it);
  } else if (line.id == LineId::kLockFailed) {
    const auto it = lock_owners.find(e.pid);
    if (it != lock_owners.end() && it->second.number != e.number) {
      e.lock_holder = it->second.number;
      if (it->second.closed) {
        e.holder = it->second.holder;
      } else {
        b->awaits_holder = true;
        holder_waiters[it->second.number].push_back(e.number);
      }
    }
  }
}

size_t Assembler::State::Start(const Key& key, const Record& record, bool began_before) {
  const size_t number = next_number++;
  Building& b = live[number];
  b.exchange.number = number;
  b.exchange.pid = key.pid;
  b.exchange.tid = key.tid;
  b.exchange.start = MomentOf(record);
  b.exchange.incomplete.began_before = began_before;
  open[key.pid][key.tid].push_back(number);
  return number;
}

void Assembler::State::Cut(size_t number, CutReason reason, const Record* at) {
  Incomplete& incomplete = live.at(number).exchange.incomplete;
  if (incomplete.cut != CutReason::kNone) return;
  incomplete.cut = reason;
  if (at != nullptr) {
    incomplete.cut_line = at->line;
    if (reason != CutReason::kNewCall) incomplete.event_text = Shortened(at->message);
  }
}

void Assembler::State::Line(const Record& record) {
  MatchedLine parsed;
  if (!MatchLibraryLine(record, &parsed)) {
    // Without a tag, a line that is none of the library's is another program's.
    ++(record.has_tag ? outside_lines : other_tags);
    return;
  }
  if (parsed.row->step == protocol::Step::kFacade) {
    ++outside_lines;
    return;
  }
  const Key key{record.pid, record.tid};
  const std::vector<size_t> thread_open = OpenOf(key);
  const PhaseRule rule = RuleOf(parsed);
  // The oldest open exchange of this process and thread that the line can follow.
  std::optional<size_t> target;
  if (!IsDispatch(parsed)) {
    for (size_t number : thread_open) {
      const Building& b = live.at(number);
      const std::string& operation = b.exchange.operation;
      if (b.phase < rule.min_phase || b.phase > rule.max_phase) continue;
      if (IsEntry(parsed.id) && operation != parsed.operation->function) continue;
      if (parsed.id == LineId::kSetUp && !b.has_entry) continue;
      if (IsExit(parsed.id) && !operation.empty() && operation != parsed.operation->function) {
        continue;
      }
      target = number;
      break;
    }
  }
  // An exchange taken as ended at "executeRequest: ret:", without its entry line, gets the exit
  // line that follows after all (a capture that begins inside the exchange).
  const auto waiter = exit_waiters.find(key);
  if (waiter != exit_waiters.end()) {
    const size_t number = waiter->second;
    exit_waiters.erase(waiter);
    Building& b = live.at(number);
    b.awaits_exit = false;
    if (!target && IsExit(parsed.id) &&
        (b.exchange.operation.empty() || b.exchange.operation == parsed.operation->function)) {
      Apply(&b, record, parsed);
      ++library_lines;
      b.phase = kPhaseExited;
      TryRelease(number);
      return;
    }
    TryRelease(number);
  }
  if (!target && CanStart(parsed)) {
    // One thread runs one call at a time: an exchange still open in it lost its last lines.
    if (record.tid >= 0) {
      for (size_t number : thread_open) {
        Cut(number, CutReason::kNewCall, &record);
        Close(number);
      }
    }
    target = Start(key, record, false);
  }
  const std::vector<size_t> now_open = target ? std::vector<size_t>() : OpenOf(key);
  if (!target && !now_open.empty()) {
    // A line out of the usual order: it still belongs to this thread's call.
    target = record.tid >= 0 ? now_open.front() : now_open.back();
  }
  if (!target) {
    if (!record.has_tag) {  // without a tag, a line like "connect..." may be anyone's
      ++other_tags;
      return;
    }
    target = Start(key, record, true);
  }
  Building& b = live.at(*target);
  Apply(&b, record, parsed);
  ++library_lines;
  // Without the operation's entry line, and without debug lines (its exit line is one), the
  // exchange's own last line ends it.
  const bool ended = IsExit(parsed.id) || parsed.id == LineId::kDispatchUnsupported ||
                     ((parsed.id == LineId::kExecuteResult || IsGuard(parsed.id)) &&
                      !b.has_entry && !b.exchange.debug_lines);
  if (ended) {
    b.awaits_exit = !IsExit(parsed.id) && parsed.id != LineId::kDispatchUnsupported;
    Close(*target);
  }
}

void Assembler::State::Close(size_t number) {
  Building& b = live.at(number);
  b.closed = true;
  const Exchange& e = b.exchange;
  auto pid_open = open.find(e.pid);
  if (pid_open != open.end()) {
    auto thread_open = pid_open->second.find(e.tid);
    if (thread_open != pid_open->second.end()) {
      std::vector<size_t>& list = thread_open->second;
      list.erase(std::remove(list.begin(), list.end(), number), list.end());
      if (list.empty()) pid_open->second.erase(thread_open);
    }
    if (pid_open->second.empty()) open.erase(pid_open);
  }
  if (b.awaits_exit) exit_waiters[Key{e.pid, e.tid}] = number;
  for (const LineFact& fact : e.lines.facts) {
    if (ConnectFailedLine(fact.id)) b.awaits_denial = true;
  }
  if (b.awaits_denial) FindDenial(&b);
  if (b.awaits_exit || b.awaits_denial) {
    b.deadline = line + kNearLines;
    deadlines.emplace_back(b.deadline, number);
  }
  LockHolder info;
  info.number = e.number;
  info.operation = e.operation;
  info.tid = e.tid;
  info.complete = !e.incomplete.began_before && e.incomplete.cut == CutReason::kNone;
  const int pid = e.pid;
  TryRelease(number);  // before the waits on it, which come after it
  HolderClosed(pid, info);
}

// The exchange that held the lock is closed: the waits that gave up on it learn how it ended.
void Assembler::State::HolderClosed(int pid, const LockHolder& info) {
  const auto owner = lock_owners.find(pid);
  if (owner != lock_owners.end() && owner->second.number == info.number) {
    // Complete without unlocking: the lock was not held after its last line. Cut off: it may be.
    if (info.complete) {
      lock_owners.erase(owner);
    } else {
      owner->second.closed = true;
      owner->second.holder = info;
    }
  }
  const auto waiters = holder_waiters.find(info.number);
  if (waiters == holder_waiters.end()) return;
  const std::vector<size_t> numbers = std::move(waiters->second);
  holder_waiters.erase(waiters);
  for (size_t number : numbers) {
    const auto it = live.find(number);
    if (it == live.end()) continue;
    it->second.exchange.holder = info;
    it->second.awaits_holder = false;
    TryRelease(number);
  }
}

void Assembler::State::TryRelease(size_t number) {
  const auto it = live.find(number);
  if (finishing || it == live.end()) return;
  const Building& b = it->second;
  if (!b.closed || b.awaits_exit || b.awaits_denial || b.awaits_holder) return;
  Release(number);
}

// Hands an exchange out, with what only its whole set of lines tells.
void Assembler::State::Release(size_t number) {
  auto node = live.extract(number);
  Building& b = node.mapped();
  Exchange& e = b.exchange;
  // Retries as the "lock unsuccessful" lines count them; without debug lines only a wait that
  // gave up, or one too short for the first retry, tells its count.
  if (e.lock_failed) {
    e.lock_retries = static_cast<int>(protocol::kLockRetries);
  } else if (e.lines.Has(LineId::kTryLock)) {
    e.lock_retries = b.last_unsuccessful + 1;
  }
  if (b.first_try) {
    e.lock_wait_start = b.first_try;
  } else if (b.set_up && e.lock_wait_end) {
    e.lock_wait_start = b.set_up;
  }
  if (!e.lock_retries && e.locked && e.lock_wait_start) {
    const std::optional<double> waited = Between(*e.lock_wait_start, *e.locked);
    if (waited && e.lock_wait_start->resolution_us <= 1000 && *waited < protocol::kLockRetryMillis) {
      e.lock_retries = 0;
    }
  }
  e.complete = !e.incomplete.began_before && e.incomplete.cut == CutReason::kNone;
  e.incomplete.stopped = StoppedAtPhase(e, b.phase);
  on_exchange(std::move(e));
}

void Assembler::State::Advance(size_t at) {
  line = std::max(line, at);
  while (!deadlines.empty() && deadlines.front().first < line) {
    const size_t number = deadlines.front().second;
    deadlines.pop_front();
    const auto it = live.find(number);
    if (it == live.end()) continue;
    Building& b = it->second;
    b.awaits_denial = false;
    if (b.awaits_exit) {
      b.awaits_exit = false;
      const auto waiter = exit_waiters.find(Key{b.exchange.pid, b.exchange.tid});
      if (waiter != exit_waiters.end() && waiter->second == number) exit_waiters.erase(waiter);
    }
    TryRelease(number);
  }
  while (!recent_denials.empty() && recent_denials.front().line + kNearLines < line) {
    recent_denials.pop_front();
  }
  while (!denial_ages.empty() && denial_ages.front().first + kSamePidLines < line) {
    const auto kept = denial_by_pid.find(denial_ages.front().second);
    if (kept != denial_by_pid.end() && kept->second.line == denial_ages.front().first) {
      denial_by_pid.erase(kept);
    }
    denial_ages.pop_front();
  }
}

// A denial of this process anywhere (within kSamePidLines), or any process's within
// kNearLines: the closest wins, this process's first.
void Assembler::State::OfferDenial(Building* b, const KeptDenial& denial) {
  Exchange& e = b->exchange;
  const size_t end = e.end.line;
  const size_t distance = denial.line > end ? denial.line - end : end - denial.line;
  const bool same_pid = denial.line_pid == e.pid || denial.field_pid == e.pid;
  if (!same_pid && distance > kNearLines) return;
  const size_t rank = same_pid ? distance : distance + kNearLines * 1000;
  if (e.found_denial && rank >= b->denial_rank) return;
  e.found_denial = Denial{denial.line, denial.text};
  b->denial_rank = rank;
}

void Assembler::State::FindDenial(Building* b) {
  const auto same = denial_by_pid.find(b->exchange.pid);
  if (same != denial_by_pid.end()) OfferDenial(b, same->second);
  for (const KeptDenial& denial : recent_denials) OfferDenial(b, denial);
}

namespace {

int PidField(const std::string& text) {
  const size_t at = text.find(" pid=");
  if (at == std::string::npos) return -1;
  int64_t value = 0;
  size_t i = at + 5;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < at + 15; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return i == at + 5 || value > INT32_MAX ? -1 : static_cast<int>(value);
}

}  // namespace

void Assembler::State::TakeDenial(const Record& record) {
  const std::string& text = record.message;
  if (text.find("rild-oem") == std::string::npos && text.find("connectto") == std::string::npos) {
    return;
  }
  Advance(record.line);
  const KeptDenial denial{record.line, record.pid, PidField(text), text};
  recent_denials.push_back(denial);
  for (int pid : {denial.line_pid, denial.field_pid}) {
    if (pid < 0) continue;
    denial_by_pid[pid] = denial;
    denial_ages.emplace_back(denial.line, pid);
  }
  for (const auto& [deadline, number] : deadlines) {
    const auto it = live.find(number);
    if (it != live.end() && it->second.awaits_denial) OfferDenial(&it->second, denial);
  }
}

void Assembler::State::ProcessEvent(const Record& record, int pid, bool died) {
  Advance(record.line);
  const auto pid_open = open.find(pid);
  if (pid_open != open.end()) {
    std::vector<size_t> numbers;
    for (const auto& [tid, list] : pid_open->second) numbers.insert(numbers.end(), list.begin(), list.end());
    std::sort(numbers.begin(), numbers.end());
    for (size_t number : numbers) {
      Cut(number, died ? CutReason::kProcessDied : CutReason::kProcessStarted, &record);
      Close(number);
    }
  }
  // What was kept of the process is of no use to the next one with its pid.
  denial_by_pid.erase(pid);
  const auto owner = lock_owners.find(pid);
  if (owner != lock_owners.end() && owner->second.closed) lock_owners.erase(owner);
}

void Assembler::State::Finish() {
  finishing = true;
  std::vector<size_t> numbers;
  for (const auto& [pid, threads] : open) {
    for (const auto& [tid, list] : threads) numbers.insert(numbers.end(), list.begin(), list.end());
  }
  std::sort(numbers.begin(), numbers.end());
  for (size_t number : numbers) {
    Cut(number, CutReason::kCaptureEnds, nullptr);
    Close(number);
  }
  // Nothing more can come: what waits is handed out, in the order of the first lines.
  for (auto& [number, b] : live) {
    b.awaits_exit = b.awaits_denial = b.awaits_holder = false;
  }
  while (!live.empty()) Release(live.begin()->first);
  exit_waiters.clear();
  deadlines.clear();
  holder_waiters.clear();
}

Assembler::Assembler(OnExchange on_exchange) : state_(std::make_unique<State>()) {
  state_->on_exchange = std::move(on_exchange);
}
Assembler::~Assembler() = default;

void Assembler::OnLibrary(const Record& record) {
  state_->Advance(record.line);
  state_->Line(record);
}
void Assembler::OnDenial(const Record& record) { state_->TakeDenial(record); }
void Assembler::OnProcessEvent(const Record& record, int pid, bool died) {
  state_->ProcessEvent(record, pid, died);
}
void Assembler::Finish() { state_->Finish(); }
size_t Assembler::library_lines() const { return state_->library_lines; }
size_t Assembler::outside_lines() const { return state_->outside_lines; }
size_t Assembler::other_tags() const { return state_->other_tags; }
size_t Assembler::open_exchanges() const { return state_->live.size(); }

}  // namespace rsu::log
