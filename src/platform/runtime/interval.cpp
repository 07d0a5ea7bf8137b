/*
 * Keeps a periodic deadline aligned to its start time and converts a remaining wait into a poll
 * timeout.
 */
#include "platform/runtime/interval.hpp"

#include <algorithm>
#include <limits>

namespace zarn::platform::runtime {

Interval::Interval(MonoTime start, std::chrono::nanoseconds period)
    : start_(start),
      period_(std::max(period, std::chrono::nanoseconds{1})),
      next_(start + period_) {}

bool Interval::tick(MonoTime now) {
  if (now < next_) return false;
  // With start 0, period 10 and now 35, the division gives 3 and the next deadline is 40; the
  // ticks at 10, 20 and 30 yield one true.
  const auto elapsed_periods = (now - start_) / period_;
  next_ = start_ + (elapsed_periods + 1) * period_;
  return true;
}

void Interval::reset(MonoTime start) {
  start_ = start;
  next_ = start + period_;
}

int poll_timeout_ms(std::chrono::nanoseconds remaining) {
  if (remaining <= std::chrono::nanoseconds::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

}  // namespace zarn::platform::runtime
