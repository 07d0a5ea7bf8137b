#include "support/support.hpp"

#include <thread>

namespace zarn::test {

void Signal::raise() {
  // Notified under the lock: a waiter that sees the flag may destroy the Signal right away.
  std::lock_guard lock(mutex_);
  raised_ = true;
  changed_.notify_all();
}

bool Signal::is_raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool Signal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return raised_; });
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zarn::test
