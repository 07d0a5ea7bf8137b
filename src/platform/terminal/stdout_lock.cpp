#include "platform/terminal/stdout_lock.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace zarn::platform::terminal {
namespace {

// Sent to a thread blocked in a write to make the write return; ignored by default, so a stray
// one does nothing worse than interrupt a call.
constexpr int kInterruptSignal = SIGURG;
// How long a stop waits for a write to return: 1 ms between interrupts.
constexpr int kInterruptTries = 500;

std::atomic<bool> g_stopped{false};
// The thread inside a write of write_to_terminal, 0 when none (stdout_lock makes it one at most).
std::atomic<pid_t> g_writer{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void on_interrupt(int) {}

void install_interrupt() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Not restarted: the interrupted write must come back to see the stop.
    action.sa_flags = 0;
    return ::sigaction(kInterruptSignal, &action, nullptr) == 0;
  }();
  (void)installed;
}

}  // namespace

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

int write_to_terminal(int fd, std::string_view bytes) {
  install_interrupt();
  const pid_t self = ::gettid();
  while (!bytes.empty()) {
    // Noted before the stop is looked at, so that a stop either sees this write or stops it.
    g_writer.store(self);
    if (g_stopped.load()) {
      g_writer.store(0);
      return ECANCELED;
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    const int error = errno;
    g_writer.store(0);
    if (n < 0 && error != EINTR) return error;
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void stop_terminal_writes() noexcept {
  const int saved_errno = errno;
  g_stopped.store(true);
  const pid_t self = ::gettid();
  // Again and again: an interrupt that comes just before the writer enters its write is lost.
  for (int tries = 0; tries < kInterruptTries; ++tries) {
    const pid_t writer = g_writer.load();
    // A writer interrupted by the signal being handled on its own thread never goes on.
    if (writer == 0 || writer == self) break;
    ::syscall(SYS_tgkill, ::getpid(), writer, kInterruptSignal);
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  errno = saved_errno;
}

void resume_terminal_writes() noexcept { g_stopped.store(false); }

}  // namespace zarn::platform::terminal
