#include "platform/terminal/resize.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

namespace zarn::platform::terminal {
namespace {

// The handler reaches the eventfd only through this; -1 while nobody listens.
std::atomic<int> g_resize_fd{-1};
struct sigaction g_previous_action {};

static_assert(std::atomic<int>::is_always_lock_free);

void on_resize(int) {
  const int saved_errno = errno;
  if (const int fd = g_resize_fd.load(); fd >= 0) {
    const std::uint64_t one = 1;
    // A full counter is readable anyway, so a failed write loses nothing.
    (void)!::write(fd, &one, sizeof one);
  }
  errno = saved_errno;
}

}  // namespace

std::expected<ResizeSignal, TerminalError> ResizeSignal::install() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(TerminalError("cannot create the resize event", errno));
  int expected = -1;
  if (!g_resize_fd.compare_exchange_strong(expected, fd)) {
    ::close(fd);
    return std::unexpected(TerminalError("cannot listen for resizes twice", EBUSY));
  }
  struct sigaction action {};
  action.sa_handler = on_resize;
  sigemptyset(&action.sa_mask);
  // A resize must not make a read or poll elsewhere fail with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGWINCH, &action, &g_previous_action) != 0) {
    const int error = errno;
    g_resize_fd.store(-1);
    ::close(fd);
    return std::unexpected(TerminalError("cannot install the resize handler", error));
  }
  return ResizeSignal(fd);
}

ResizeSignal::ResizeSignal(ResizeSignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ResizeSignal& ResizeSignal::operator=(ResizeSignal&& other) noexcept {
  if (this != &other) {
    uninstall();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ResizeSignal::~ResizeSignal() { uninstall(); }

bool ResizeSignal::consume() noexcept {
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, &count, sizeof count);
    if (n == static_cast<ssize_t>(sizeof count)) return count > 0;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

void ResizeSignal::uninstall() noexcept {
  if (fd_ < 0) return;
  // The handler goes first, so that it never writes to a closed (or reused) descriptor.
  ::sigaction(SIGWINCH, &g_previous_action, nullptr);
  g_resize_fd.store(-1);
  ::close(std::exchange(fd_, -1));
}

}  // namespace zarn::platform::terminal
