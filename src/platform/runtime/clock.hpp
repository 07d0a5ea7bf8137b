#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace zarn::platform::runtime {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// Time as code with timing rules sees it; pass a ManualClock in tests instead of sleeping.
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

// A clock that moves only when told to. Thread-safe: a test thread may advance it while code
// under test sleeps on it in another thread.
class ManualClock final : public Clock {
 public:
  // Starts at 2025-01-01T00:00:00Z and an arbitrary monotonic origin.
  ManualClock();
  ManualClock(WallTime wall, MonoTime monotonic);

  WallTime now_wall() const override;
  MonoTime now_monotonic() const override;
  bool sleep_until(MonoTime deadline, std::stop_token stop = {}) const override;

  // Moves both clocks forward and wakes sleepers whose deadline has come.
  void advance(std::chrono::nanoseconds step);
  // Sets the wall clock only (the user changed the system time); monotonic time is unaffected.
  void set_wall(WallTime wall);

  // Threads now blocked in sleep_until; lets a test advance only once the code under test waits.
  std::size_t sleepers() const;
  // Waits, in real time at most `timeout`, until at least `count` threads sleep on this clock.
  bool wait_for_sleepers(std::size_t count, std::chrono::nanoseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  WallTime wall_;
  MonoTime monotonic_;
  mutable std::size_t sleepers_ = 0;
};

// from + timeout, capped a century ahead so that "practically never" cannot overflow.
MonoTime deadline_after(MonoTime from, std::chrono::nanoseconds timeout) noexcept;
// The same from the real steady clock's now.
MonoTime deadline_after(std::chrono::nanoseconds timeout) noexcept;

inline bool sleep_for(const Clock& clock, std::chrono::nanoseconds duration,
                      std::stop_token stop = {}) {
  return clock.sleep_until(deadline_after(clock.now_monotonic(), duration), std::move(stop));
}

}  // namespace zarn::platform::runtime
