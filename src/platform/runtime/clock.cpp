#include "platform/runtime/clock.hpp"

#include <algorithm>

namespace zarn::platform::runtime {

WallTime SystemClock::now_wall() const { return std::chrono::system_clock::now(); }

MonoTime SystemClock::now_monotonic() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleep_until(MonoTime deadline, std::stop_token stop) const {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing else signals `woken`: only the deadline or a stop request ends the wait.
  woken.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

ManualClock::ManualClock()
    : ManualClock(WallTime{std::chrono::seconds{1'735'689'600}},
                  MonoTime{std::chrono::hours{1000}}) {}

ManualClock::ManualClock(WallTime wall, MonoTime monotonic) : wall_(wall), monotonic_(monotonic) {}

WallTime ManualClock::now_wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonoTime ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

bool ManualClock::sleep_until(MonoTime deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  ++sleepers_;
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return monotonic_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
  {
    std::lock_guard lock(mutex_);
    monotonic_ += step;
    wall_ += std::chrono::duration_cast<WallTime::duration>(step);
  }
  changed_.notify_all();
}

void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline_after(timeout), [&] { return sleepers_ >= count; });
}

MonoTime deadline_after(MonoTime from, std::chrono::nanoseconds timeout) noexcept {
  constexpr std::chrono::nanoseconds kCap = std::chrono::hours{24 * 365 * 100};
  return from + std::min(timeout, kCap);
}

MonoTime deadline_after(std::chrono::nanoseconds timeout) noexcept {
  return deadline_after(std::chrono::steady_clock::now(), timeout);
}

}  // namespace zarn::platform::runtime
