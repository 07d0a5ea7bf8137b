#pragma once

#include <chrono>
#include <expected>

#include "platform/runtime/error.hpp"

namespace zarn::platform::runtime {

// A single-permit wake-up on an eventfd, for poll() loops and for threads that just wait.
//
//   auto ticks = Notify::create();            // std::expected<Notify, RuntimeError>
//   producer:  ticks->notify();               // several notifies before a wait count as one
//   poll loop: pollfd{ticks->fd(), POLLIN}; on POLLIN: ticks->consume(); then do the work
//   a thread:  ticks->wait_for(100ms);        // true when the permit was taken
//
// Consume before doing the work the permit announces, so that a notify arriving meanwhile
// leaves the fd readable for the next round instead of being lost.
// Every member may be called from any thread; the object itself must outlive those calls.
class Notify {
 public:
  [[nodiscard]] static std::expected<Notify, RuntimeError> create();

  Notify(Notify&& other) noexcept;
  Notify& operator=(Notify&& other) noexcept;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;
  ~Notify();

  void notify() noexcept;
  int fd() const noexcept { return fd_; }
  // Clears the permit; true when it was set.
  bool consume() noexcept;

  // Block until the permit is set, then take it.
  void wait() noexcept;
  bool wait_for(std::chrono::nanoseconds timeout) noexcept;
  bool wait_until(std::chrono::steady_clock::time_point deadline) noexcept;

 private:
  explicit Notify(int fd) noexcept : fd_(fd) {}
  void close() noexcept;

  int fd_ = -1;
};

}  // namespace zarn::platform::runtime
