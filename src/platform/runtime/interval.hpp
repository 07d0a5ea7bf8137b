#pragma once

#include <chrono>

#include "platform/runtime/clock.hpp"

namespace zarn::platform::runtime {

// A periodic deadline on the monotonic clock that skips ticks a late loop missed: after a stall
// of several periods the next tick is the next multiple of the period after the start that still
// lies in the future, never a burst of catch-up ticks.
//
//   Interval commit(clock.now_monotonic(), 16ms);
//   loop: if (commit.tick(clock.now_monotonic())) commit_lines();
//         poll(fds, n, poll_timeout_ms(commit.next_deadline() - clock.now_monotonic()));
class Interval {
 public:
  // The first tick falls one period after `start`. A period below 1 ns counts as 1 ns.
  Interval(MonoTime start, std::chrono::nanoseconds period);

  MonoTime next_deadline() const { return next_; }
  std::chrono::nanoseconds period() const { return period_; }
  // True when a tick is due at `now`; the next deadline then moves past every missed tick.
  bool tick(MonoTime now);
  // Starts counting periods afresh from `start`.
  void reset(MonoTime start);

 private:
  MonoTime start_;
  std::chrono::nanoseconds period_;
  MonoTime next_;
};

// A poll() timeout for a wait of `remaining`: rounded up to whole milliseconds (so the loop does
// not wake just before the deadline and spin), 0 when already due, capped to what int holds.
int poll_timeout_ms(std::chrono::nanoseconds remaining);

}  // namespace zarn::platform::runtime
