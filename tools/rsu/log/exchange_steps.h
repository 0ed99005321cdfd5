// The rules by which the assembler reads each line of the library: in which phase of an exchange
// a line can come and which it leads to, and what it says about the exchange. Internal to
// assemble.cpp and its tests.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>

#include "log/exchanges.h"
#include "log/line_match.h"

namespace rsu::log {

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

PhaseRule RuleOf(const MatchedLine& line);

bool IsEntry(protocol::LineId id);
bool IsExit(protocol::LineId id);
bool IsGuard(protocol::LineId id);
bool IsDispatch(const MatchedLine& line);
// Lines an exchange can begin with.
bool CanStart(const MatchedLine& line);
// A failed connect, which a denial near it may explain.
bool ConnectFailedLine(protocol::LineId id);

Moment MomentOf(const Record& record);

// Messages are kept for the report's quotes only, which show 120 characters.
inline constexpr size_t kMessageKept = 200;
std::string Shortened(const std::string& text);

// How far an exchange's lines have come, beside what they told.
struct LineProgress {
  int phase = kPhaseNew;
  bool has_entry = false;
  int last_unsuccessful = -1;
  std::optional<Moment> first_try;
  std::optional<Moment> set_up;
};

// Keeps the first line of each row an exchange wrote, and counts the others.
void Remember(ExchangeLines* lines, const MatchedLine& line);
// The facts a line gives, into the exchange's own fields.
void TakeValues(Exchange* e, LineProgress* progress, const MatchedLine& p, const Moment& at);
// Where an exchange was when its lines stopped.
StoppedAt StoppedAtPhase(const Exchange& e, int phase);

}  // namespace rsu::log
