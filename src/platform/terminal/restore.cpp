#include "platform/terminal/restore.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>

namespace zarn::platform::terminal {
namespace {

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Written once before `installed` is published, read by handlers only after seeing it: plain
// fields behind one lock-free flag, so that a handler needs neither a lock nor an allocation.
struct RestoreRecord {
  int output_fd = -1;
  int tty_fd = -1;
  termios saved{};
  std::terminate_handler previous_terminate = nullptr;
};

RestoreRecord g_record;
std::atomic<bool> g_installing{false};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_restored{false};

static_assert(std::atomic<bool>::is_always_lock_free);

void write_quietly(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  restore_terminal();
  // End as the signal would have ended the process: default action, then deliver it again right
  // away rather than after the handler returns with it blocked.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

[[noreturn]] void on_terminate() {
  restore_terminal();
  if (g_record.previous_terminate != nullptr) g_record.previous_terminate();
  std::abort();
}

}  // namespace

std::expected<void, TerminalError> install_terminal_restore(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::unexpected(TerminalError("cannot read the terminal settings", errno));
  return install_terminal_restore(fd, saved);
}

std::expected<void, TerminalError> install_terminal_restore(int fd, const termios& saved) {
  return install_terminal_restore(fd, fd, saved);
}

std::expected<void, TerminalError> install_terminal_restore(int output_fd, int tty_fd, const termios& saved) {
  if (g_installing.exchange(true)) return std::unexpected(TerminalError("cannot install the terminal restore twice", EBUSY));
  g_record.output_fd = output_fd;
  g_record.tty_fd = tty_fd;
  g_record.saved = saved;
  g_installed.store(true, std::memory_order_release);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // The other fatal signals wait while one is being handled, so the restore runs once, whole.
  for (const int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  for (const int s : kFatalSignals) {
    if (::sigaction(s, &action, nullptr) != 0) return std::unexpected(TerminalError("cannot install a signal handler", errno));
  }
  g_record.previous_terminate = std::set_terminate(on_terminate);
  return {};
}

void restore_terminal() noexcept {
  if (!g_installed.load(std::memory_order_acquire)) return;
  if (g_restored.exchange(true)) return;
  const int saved_errno = errno;
  write_quietly(g_record.output_fd, kRestoreBytes);
  // Right away: waiting for output to drain could hang a dying process on a stopped terminal.
  while (::tcsetattr(g_record.tty_fd, TCSANOW, &g_record.saved) != 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

}  // namespace zarn::platform::terminal
