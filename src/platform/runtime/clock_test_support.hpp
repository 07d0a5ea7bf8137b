#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

#include "platform/runtime/clock.hpp"

namespace zarn::platform::runtime {

// A clock that moves only when told to. Thread-safe: a test thread may advance it while code
// under test sleeps on it in another thread.
class ManualClock final : public Clock {
 public:
  // Starts at 2025-01-01T00:00:00Z and an arbitrary monotonic origin.
  ManualClock() : ManualClock(WallTime{std::chrono::seconds{1'735'689'600}}, MonoTime{std::chrono::hours{1000}}) {}
  ManualClock(WallTime wall, MonoTime monotonic) : wall_(wall), monotonic_(monotonic) {}

  WallTime now_wall() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  MonoTime now_monotonic() const override {
    std::lock_guard lock(mutex_);
    return monotonic_;
  }
  bool sleep_until(MonoTime deadline, std::stop_token stop = {}) const override {
    std::unique_lock lock(mutex_);
    ++sleepers_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
  }

  // Moves both clocks forward and wakes sleepers whose deadline has come.
  void advance(std::chrono::nanoseconds step) {
    {
      std::lock_guard lock(mutex_);
      monotonic_ += step;
      wall_ += std::chrono::duration_cast<WallTime::duration>(step);
    }
    changed_.notify_all();
  }
  // Sets the wall clock only (the user changed the system time); monotonic time is unaffected.
  void set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }

  // Threads now blocked in sleep_until; lets a test advance only once the code under test waits.
  std::size_t sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
  }
  // Waits, in real time at most `timeout`, until at least `count` threads sleep on this clock.
  bool wait_for_sleepers(std::size_t count, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline_after(timeout), [&] { return sleepers_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  WallTime wall_;
  MonoTime monotonic_;
  mutable std::size_t sleepers_ = 0;
};

}  // namespace zarn::platform::runtime
