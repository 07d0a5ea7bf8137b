#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zarn::test {

// A one-way flag that one thread raises and others wait for, with a bound on every wait.
class Signal {
 public:
  void raise();
  bool is_raised() const;
  // True once raised, false when `timeout` passes first.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;
};

// Polls `condition` every few milliseconds until it holds or `timeout` passes; returns its last value.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace zarn::test
