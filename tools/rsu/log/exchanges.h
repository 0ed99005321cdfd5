// The library's exchanges in a capture: its lines grouped by process and thread, from an
// operation's entry line (or setUp) to its exit line (or "executeRequest: ret:"). An exchange
// carries the facts its lines gave (assemble.h gathers them), then its cause and outcome
// (diagnose.h) and their words (describe.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "log/capture.h"
#include "log/cause.h"
#include "protocol/log_lines.h"

namespace rsu::log {

// A moment in the capture: the line and its time as written.
struct Moment {
  size_t line = 0;
  std::string text;  // "" when the format has no time
  Clock clock = Clock::kNone;
  int64_t us = 0;
  int64_t resolution_us = 0;
};

// Time from one moment to another, at the coarser resolution of the two; none on different
// clocks or without times.
std::optional<double> Between(const Moment& from, const Moment& to);

// What a result of 0 or more stands for; the lines settle what the number alone cannot.
enum class ReplyKind {
  kUnknown,
  kBytes,      // hex digits decoded into the buffer: the result counts bytes
  kEmpty,      // an empty body
  kNull,       // the body "(null)"
  kText,       // a text reply that is not hex: the result counts its characters
  kError3001,  // ERROR:3001, which the library returns as 1
};

// For each line of the catalogue that an exchange wrote: how many, and the first one's values.
// Small: an exchange keeps one for each kind of line it wrote, a few dozen at most.
struct LineFact {
  static constexpr size_t kMostNumbers = 6;  // the exit line with its buffer has five

  protocol::LineId id{};
  int count = 0;
  uint8_t number_count = 0;
  char character = 0;                         // %c
  std::array<int64_t, kMostNumbers> numbers{};  // %d and %02X, in order
  std::string text;  // the first %s that is not the operation's name, shortened; traffic only
};

struct ExchangeLines {
  std::vector<LineFact> facts;  // in the order first seen; a few dozen at most

  const LineFact* Find(protocol::LineId id) const;
  bool Has(protocol::LineId id) const { return Find(id) != nullptr; }
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): an index and a value, never mixed up
  int64_t Number(protocol::LineId id, size_t index, int64_t fallback = 0) const;
};

struct Exchange {
  size_t number = 0;  // 1-based, in the order of first lines
  int pid = -1;
  int tid = -1;  // -1: the format does not give threads
  std::string operation;  // the function's name, "" when the lines do not tell
  int request_type = -1;
  std::optional<int> request_code;
  std::optional<int> request_id;  // when the call came through ModemAPI_Send_request
  std::optional<int> buffer_len;
  std::optional<int> payload_len;

  Moment start;
  Moment end;
  size_t line_count = 0;
  bool debug_lines = false;  // it wrote debug-priority lines (the capture kept them)

  // The wait for s_mutex_operation.
  std::optional<int> lock_retries;  // "lock unsuccessful" lines; 100 for a wait that gave up
  bool lock_failed = false;
  std::optional<Moment> lock_wait_start;  // the first try-lock (setUp without debug lines)
  std::optional<Moment> lock_wait_end;    // lock obtained or given up
  std::optional<size_t> lock_holder;      // the exchange that held the lock when it gave up
  std::optional<Moment> locked;           // "s_mutex_operation lock Successful"
  std::optional<Moment> unlocked;         // "s_mutex_operation unlock Successful"

  // Traffic.
  std::optional<int> command_length;  // the request frame's command string, in bytes
  std::optional<int> reply_length;    // the body length the daemon announced
  bool redacted = false;              // a traffic line carried "***" in place of the data
  std::optional<int> needed_length;   // for a buffer too small

  // Facts for the diagnosis, set by the assembler.
  ExchangeLines lines;
  std::optional<LockHolder> holder;      // with lock_holder
  std::optional<Denial> found_denial;    // the denial that explains a failed connect
  std::vector<DenialVerdict> denial_verdicts;  // every denial judged for it, in input order
  Incomplete incomplete;                 // cut set, or began_before, for an incomplete one
  std::string source;                    // the capture it came from, when several are read

  // Outcome (diagnose.h's Conclude).
  Cause cause;
  bool complete = false;
  std::optional<int> result;  // null when incomplete
  ReplyKind reply_kind = ReplyKind::kUnknown;
  std::string result_name;
  std::string meaning;
  std::string failed_step;  // "" on success and when incomplete
  std::string diagnosis;
  std::optional<std::string> denial;  // an SELinux denial for rild-oem near a failed connect

  bool failed() const;  // an error (ERROR:3001 included) or incomplete
  std::optional<double> duration_ms() const;
  std::optional<double> lock_wait_ms() const;
};

}  // namespace rsu::log
