/*
 * Keeps the permit in the counter of an eventfd: notify() adds one, and the read in consume()
 * fetches the whole count and zeroes it, so several notifies collapse into one permit. The
 * blocking waits try consume() first, sleep in ppoll when it fails, and then try again, so a
 * spurious wake-up or a permit taken by another thread costs just one more round. wait_for() fixes
 * its deadline once, so extra rounds do not lengthen the wait.
 */
#include "platform/runtime/notify.hpp"

#include "platform/runtime/clock.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

namespace zarn::platform::runtime {
namespace {

// Waits for readability; a null timeout waits forever. EINTR counts as a spurious wake-up.
void wait_readable(int fd, const timespec* timeout) noexcept {
  pollfd entry{fd, POLLIN, 0};
  ::ppoll(&entry, 1, timeout, nullptr);
}

// Splits into whole seconds and leftover nanoseconds: 1.5 s becomes {1, 500000000}. The caller
// passes positive durations only.
timespec to_timespec(std::chrono::nanoseconds duration) noexcept {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return timespec{static_cast<time_t>(seconds.count()),
                  static_cast<long>((duration - seconds).count())};
}

}  // namespace

[[nodiscard]] std::expected<Notify, RuntimeError> Notify::create() {
  // Non-blocking, so that consume() returns false on a zero counter instead of hanging in read().
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(RuntimeError::from_errno("eventfd", errno));
  return Notify(fd);
}

Notify::Notify(Notify&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Notify& Notify::operator=(Notify&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Notify::~Notify() { close(); }

void Notify::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Notify::notify() noexcept {
  const std::uint64_t one = 1;
  // Only a counter near 2^64 could refuse the write, and that still leaves the fd readable.
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool Notify::consume() noexcept {
  std::uint64_t count = 0;
  ssize_t got = 0;
  while ((got = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof count);
}

void Notify::wait() noexcept {
  while (!consume()) wait_readable(fd_, nullptr);
}

bool Notify::wait_for(std::chrono::nanoseconds timeout) noexcept {
  return wait_until(deadline_after(timeout));
}

bool Notify::wait_until(std::chrono::steady_clock::time_point deadline) noexcept {
  // The permit is tried before the clock, so one already set is taken even when the deadline has
  // passed.
  while (!consume()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    const timespec timeout = to_timespec(left);
    wait_readable(fd_, &timeout);
  }
  return true;
}

}  // namespace zarn::platform::runtime
