/*
 * Reads the standard system and steady clocks, and builds a sleep from a condition-variable wait
 * that a stop token can cut short.
 */
#include "platform/runtime/clock.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace zarn::platform::runtime {

WallTime SystemClock::now_wall() const { return std::chrono::system_clock::now(); }

MonoTime SystemClock::now_monotonic() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleep_until(MonoTime deadline, std::stop_token stop) const {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing else signals `woken`: only the deadline or a stop request ends the wait.
  woken.wait_until(lock, stop, deadline, [] { return false; });
  // The predicate never turns true, so the token alone tells the two endings apart; a stop at the
  // deadline also gives false.
  return !stop.stop_requested();
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

MonoTime deadline_after(MonoTime from, std::chrono::nanoseconds timeout) noexcept {
  // Only large values are capped: a negative timeout passes through and gives a deadline before
  // `from`.
  constexpr std::chrono::nanoseconds kCap = std::chrono::hours{24 * 365 * 100};
  return from + std::min(timeout, kCap);
}

MonoTime deadline_after(std::chrono::nanoseconds timeout) noexcept {
  return deadline_after(std::chrono::steady_clock::now(), timeout);
}

}  // namespace zarn::platform::runtime
