#pragma once

#include <chrono>
#include <stop_token>
#include <utility>

namespace zarn::platform::runtime {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// Time as code with timing rules sees it; tests pass a ManualClock (clock_test_support.hpp)
// instead of sleeping.
//
//   void retry_later(const Clock& clock, std::stop_token stop) {
//     if (!sleep_for(clock, 2s, stop)) return;   // cancelled
//   }
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime now_wall() const = 0;
  virtual MonoTime now_monotonic() const = 0;
  // Blocks until now_monotonic() reaches `deadline`; false when `stop` was requested first.
  virtual bool sleep_until(MonoTime deadline, std::stop_token stop = {}) const = 0;
};

class SystemClock final : public Clock {
 public:
  WallTime now_wall() const override;
  MonoTime now_monotonic() const override;
  bool sleep_until(MonoTime deadline, std::stop_token stop = {}) const override;
};

// The process's real clock; stateless, so sharing it is safe.
const Clock& system_clock();

// from + timeout, capped a century ahead so that "practically never" cannot overflow.
MonoTime deadline_after(MonoTime from, std::chrono::nanoseconds timeout) noexcept;
// The same from the real steady clock's now.
MonoTime deadline_after(std::chrono::nanoseconds timeout) noexcept;

inline bool sleep_for(const Clock& clock, std::chrono::nanoseconds duration,
                      std::stop_token stop = {}) {
  return clock.sleep_until(deadline_after(clock.now_monotonic(), duration), std::move(stop));
}

}  // namespace zarn::platform::runtime
