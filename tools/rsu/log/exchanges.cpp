/*
 * Looks up the facts kept for an exchange and measures the time between its moments; both
 * durations go through Between, which gives nothing when the two times cannot be compared.
 */
#include "log/exchanges.h"

#include <algorithm>

namespace rsu::log {

const LineFact* ExchangeLines::Find(protocol::LineId id) const {
  for (const LineFact& fact : facts) {
    if (fact.id == id) return &fact;
  }
  return nullptr;
}

int64_t ExchangeLines::Number(protocol::LineId id, size_t index, int64_t fallback) const {
  const LineFact* fact = Find(id);
  // Slots past number_count hold only zeros, so the fallback is returned instead.
  if (fact == nullptr || index >= fact->number_count) return fallback;
  return fact->numbers[index];
}

std::optional<double> Between(const Moment& from, const Moment& to) {
  if (from.clock == Clock::kNone || from.clock != to.clock) return std::nullopt;
  // The 1 keeps the divisions below from dividing by zero. Both times are cut to the coarser step:
  // at 1000 us, 1999 and 3000 become 1000 and 3000, giving 2.0 ms.
  const int64_t resolution = std::max<int64_t>({from.resolution_us, to.resolution_us, 1});
  const int64_t begin = from.us / resolution * resolution;
  const int64_t end = to.us / resolution * resolution;
  if (end < begin) return std::nullopt;
  return static_cast<double>(end - begin) / 1000.0;
}

// The diagnosis's one rule (Cause::failed), which an exchange not yet concluded passes.
bool Exchange::failed() const { return !complete || cause.failed(); }

// Durations need times to the millisecond at least: liblog's stderr lines give whole seconds.
std::optional<double> Exchange::duration_ms() const {
  if (start.resolution_us > 1000 || end.resolution_us > 1000) return std::nullopt;
  return Between(start, end);
}

std::optional<double> Exchange::lock_wait_ms() const {
  if (!lock_wait_start || !lock_wait_end || lock_wait_start->resolution_us > 1000 ||
      lock_wait_end->resolution_us > 1000) {
    return std::nullopt;
  }
  return Between(*lock_wait_start, *lock_wait_end);
}

}  // namespace rsu::log
