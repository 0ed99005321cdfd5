#include "log/assemble.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "log/denials.h"
#include "log/diagnose.h"
#include "log/exchange_steps.h"
#include "log/line_match.h"
#include "protocol/hex.h"
#include "protocol/limits.h"
#include "protocol/operations.h"

namespace rsu::log {
namespace {

using protocol::LineId;

// Lines of input within which an exit line still follows "executeRequest: ret:", a denial a
// failed connect, and the end of the exchange that held the lock a wait gave up on.
constexpr size_t kNearLines = kDenialAfterLines;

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


}  // namespace

// An exchange while its lines come, and after it closed until nothing can change it.
struct Building {
  Exchange exchange;
  LineProgress progress;
  // Settling.
  bool closed = false;
  bool awaits_exit = false;     // closed at "executeRequest: ret:" without its entry line
  bool awaits_denial = false;   // a failed connect: a denial may follow within kNearLines
  bool awaits_holder = false;   // gave up on the lock held by an exchange still open
  size_t deadline = 0;          // the input line after which all three end
  size_t last_line = 0;         // the input line of its last line so far
};

// A run of lines in no logcat format: its first line and how many.
struct Damage {
  size_t line = 0;
  size_t lines = 0;
};
// The runs kept, the latest: enough for the exchanges open around them.
constexpr size_t kDamageKept = 64;

struct LockOwner {
  size_t number = 0;
  bool closed = false;  // closed without unlocking: incomplete, so it may still hold the lock
  LockHolder holder;
};

struct Assembler::State {
  OnExchange on_exchange;
  bool finishing = false;
  MatchedLine scratch;  // the input has ended: what is left goes out in number order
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

  DenialWindow window{nullptr};  // the denials and process events a failed connect may use
  std::deque<Damage> damage;  // in line order, at most kDamageKept

  // The open exchanges of a thread, oldest first; empty when none.
  const std::vector<size_t>& OpenOf(const Key& key) const {
    static const std::vector<size_t> kNone;
    const auto pid_open = open.find(key.pid);
    if (pid_open == open.end()) return kNone;
    const auto thread_open = pid_open->second.find(key.tid);
    return thread_open == pid_open->second.end() ? kNone : thread_open->second;
  }
  void Line(const Record& record);
  std::optional<size_t> Follows(const std::vector<size_t>& thread_open,
                                const MatchedLine& parsed) const;
  bool TakeAwaitedExit(const Key& key, const Record& record, const MatchedLine& parsed,
                       bool has_target);
  void Apply(Building* b, const Record& record, const MatchedLine& line);
  size_t Start(const Key& key, const Record& record, bool began_before);
  void Cut(size_t number, CutReason reason, const Record* at);
  void Close(size_t number);
  void TryRelease(size_t number);
  void Release(size_t number);
  void Advance(size_t line);
  void HolderClosed(int pid, const LockHolder& info);
  void TakeDenial(const Record& record);
  void ProcessEvent(const Record& record, int pid, bool died);
  void Unparsed(size_t line);
  void Finish();
};


void Assembler::State::Apply(Building* b, const Record& record, const MatchedLine& line) {
  Exchange& e = b->exchange;
  const Moment at = MomentOf(record);
  b->last_line = record.line;
  if (e.line_count == 0) e.start = at;
  e.end = at;
  ++e.line_count;
  if (record.priority == 'D' || record.priority == 'V') e.debug_lines = true;
  Remember(&e.lines, line);
  e.incomplete.last_message = Shortened(record.message);
  b->progress.phase = std::max(b->progress.phase, RuleOf(line).next_phase);
  TakeValues(&e, &b->progress, line, at);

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
  const Building& b = live.at(number);
  Incomplete& incomplete = live.at(number).exchange.incomplete;
  if (incomplete.cut != CutReason::kNone) return;
  incomplete.cut = reason;
  if (at != nullptr) {
    incomplete.cut_line = at->line;
    if (reason != CutReason::kNewCall) incomplete.event_text = Shortened(at->message);
  }
  // Lines in no logcat format between its last line and the cut: the capture is damaged there.
  for (const Damage& run : damage) {
    if (run.line <= b.last_line) continue;
    if (at == nullptr || run.line < at->line) {
      incomplete.damaged_line = run.line;
      incomplete.damaged_lines = run.lines;
    }
    break;
  }
}

void Assembler::State::Unparsed(size_t at) {
  if (!damage.empty() && damage.back().line + damage.back().lines == at) {
    ++damage.back().lines;
    return;
  }
  damage.push_back(Damage{at, 1});
  if (damage.size() > kDamageKept) damage.pop_front();
}

// The oldest of a thread's open exchanges that the line can follow, if any; none for a line of
// the dispatcher's, which opens its own.
std::optional<size_t> Assembler::State::Follows(const std::vector<size_t>& thread_open,
                                                const MatchedLine& parsed) const {
  if (IsDispatch(parsed)) return std::nullopt;
  const PhaseRule rule = RuleOf(parsed);
  for (size_t number : thread_open) {
    const Building& b = live.at(number);
    const std::string& operation = b.exchange.operation;
    if (b.progress.phase < rule.min_phase || b.progress.phase > rule.max_phase) continue;
    if (IsEntry(parsed.id) && operation != parsed.operation->function) continue;
    if (parsed.id == LineId::kSetUp && !b.progress.has_entry) continue;
    if (IsExit(parsed.id) && !operation.empty() && operation != parsed.operation->function) {
      continue;
    }
    return number;
  }
  return std::nullopt;
}

// An exchange taken as ended at "executeRequest: ret:", without its entry line, gets the exit
// line that follows after all (a capture that begins inside the exchange). Whatever the line, the
// thread's next line ends the wait; true when this one was that exit line, and is taken.
bool Assembler::State::TakeAwaitedExit(const Key& key, const Record& record,
                                       const MatchedLine& parsed, bool has_target) {
  const auto waiter = exit_waiters.find(key);
  if (waiter == exit_waiters.end()) return false;
  const size_t number = waiter->second;
  exit_waiters.erase(waiter);
  Building& b = live.at(number);
  b.awaits_exit = false;
  if (!has_target && IsExit(parsed.id) &&
      (b.exchange.operation.empty() || b.exchange.operation == parsed.operation->function)) {
    Apply(&b, record, parsed);
    ++library_lines;
    b.progress.phase = kPhaseExited;
    TryRelease(number);
    return true;
  }
  TryRelease(number);
  return false;
}

// One library line, from its match to the exchange it opens, joins or closes: the steps run in the
// order a line needs them.
void Assembler::State::Line(const Record& record) {
  MatchedLine& parsed = scratch;  // its buffers kept from line to line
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
  const std::vector<size_t>& thread_open = OpenOf(key);
  std::optional<size_t> target = Follows(thread_open, parsed);
  if (TakeAwaitedExit(key, record, parsed, target.has_value())) return;
  if (!target && CanStart(parsed)) {
    // One thread runs one call at a time: an exchange still open in it lost its last lines.
    if (record.tid >= 0) {
      for (size_t number : std::vector<size_t>(thread_open)) {  // Close changes the list
        Cut(number, CutReason::kNewCall, &record);
        Close(number);
      }
    }
    target = Start(key, record, false);
  }
  const std::vector<size_t>& now_open = OpenOf(key);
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
                      !b.progress.has_entry && !b.exchange.debug_lines);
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
  if (b.awaits_denial) window.Find(&b.exchange);
  if (b.awaits_exit || b.awaits_denial || b.awaits_holder) {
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
    e.lock_retries = b.progress.last_unsuccessful + 1;
  }
  if (b.progress.first_try) {
    e.lock_wait_start = b.progress.first_try;
  } else if (b.progress.set_up && e.lock_wait_end) {
    e.lock_wait_start = b.progress.set_up;
  }
  if (!e.lock_retries && e.locked && e.lock_wait_start) {
    const std::optional<double> waited = Between(*e.lock_wait_start, *e.locked);
    if (waited && e.lock_wait_start->resolution_us <= 1000 && *waited < protocol::kLockRetryMillis) {
      e.lock_retries = 0;
    }
  }
  e.complete = !e.incomplete.began_before && e.incomplete.cut == CutReason::kNone;
  e.incomplete.stopped = StoppedAtPhase(e, b.progress.phase);
  Conclude(&e);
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
    if (b.awaits_holder) {
      // The holder is still open this long after: said so, rather than kept waiting for it.
      b.awaits_holder = false;
      const auto holder = live.find(b.exchange.lock_holder.value_or(0));
      if (holder != live.end()) {
        LockHolder info;
        info.number = holder->first;
        info.operation = holder->second.exchange.operation;
        info.tid = holder->second.exchange.tid;
        info.open_after_lines = kNearLines;
        b.exchange.holder = info;
      }
    }
    if (b.awaits_exit) {
      b.awaits_exit = false;
      const auto waiter = exit_waiters.find(Key{b.exchange.pid, b.exchange.tid});
      if (waiter != exit_waiters.end() && waiter->second == number) exit_waiters.erase(waiter);
    }
    TryRelease(number);
  }
  window.Forget(line);
}

void Assembler::State::TakeDenial(const Record& record) {
  DenialFacts denial;
  if (!ParseDenial(record, &denial)) return;
  Advance(record.line);
  for (const auto& [deadline, number] : deadlines) {
    const auto it = live.find(number);
    if (it != live.end() && it->second.awaits_denial) window.Offer(&it->second.exchange, denial);
  }
  window.Take(std::move(denial), record.message);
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
  window.ProcessEvent(record.line, pid, died);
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

Assembler::Assembler(OnExchange on_exchange, const DenialIndex* index)
    : state_(std::make_unique<State>()) {
  state_->on_exchange = std::move(on_exchange);
  state_->window = DenialWindow(index);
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
void Assembler::OnUnparsed(size_t line) { state_->Unparsed(line); }
void Assembler::Finish() { state_->Finish(); }
size_t Assembler::library_lines() const { return state_->library_lines; }
size_t Assembler::outside_lines() const { return state_->outside_lines; }
size_t Assembler::other_tags() const { return state_->other_tags; }
size_t Assembler::open_exchanges() const { return state_->live.size(); }

}  // namespace rsu::log
