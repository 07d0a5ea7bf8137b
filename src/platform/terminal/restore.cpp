#include "platform/terminal/restore.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>

#include "platform/process/live_groups.hpp"
#include "platform/runtime/signal_stack.hpp"
#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

// Every signal whose default ends the process, but the deadline's own and the real-time ones.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGSEGV, SIGBUS,  SIGILL,
                                 SIGFPE,  SIGABRT, SIGTRAP, SIGSYS,  SIGXCPU, SIGXFSZ, SIGPIPE,
                                 SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
// The ones the kernel raises on the thread at fault, which it cannot leave to another.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT, SIGPIPE, SIGXFSZ};
// The ones a user or a system sends to have the program leave: they may wait for the save.
constexpr int kExitSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The last resort of a signalled exit that does not come in time.
constexpr int kDeadlineSignal = SIGALRM;

// Written by whoever arms, while `g_state` is kBusy, and read by a restore only after it moved the
// state from kArmed to kBusy itself: plain fields behind one lock-free word, so that a handler
// needs neither a lock nor an allocation, and a restore runs once per arming.
struct RestoreRecord {
  int output_fd = -1;
  int tty_fd = -1;
  termios saved{};
  std::string_view bytes;
};

enum : int { kDisarmed, kArmed, kBusy };

RestoreRecord g_record;
std::atomic<int> g_state{kDisarmed};
std::atomic<std::int32_t> g_viewport_end{-1};
std::atomic<bool> g_handlers_installed{false};
std::terminate_handler g_previous_terminate = nullptr;
// The listener's eventfd (never closed once made, so a handler can always write to it), whether
// someone listens, and the exit signal that came.
std::atomic<int> g_exit_fd{-1};
std::atomic<bool> g_listening{false};
std::atomic<int> g_exit_signal{0};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void write_quietly(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Column 0 of the row below the viewport. The move goes to the viewport's last row and a line
// feed steps down from there, so that a viewport on the screen's bottom row scrolls the screen by
// one line instead of leaving the cursor on that row. Formatted by hand: no allocation, no locale.
std::string_view cursor_below_viewport(std::int32_t row_below, char (&out)[32]) noexcept {
  if (row_below <= 0) return row_below == 0 ? "\x1b[H" : "";
  char digits[12];
  int count = 0;
  for (auto value = static_cast<std::uint32_t>(row_below); value != 0; value /= 10) {
    digits[count++] = static_cast<char>('0' + value % 10);
  }
  std::size_t at = 0;
  out[at++] = '\x1b';
  out[at++] = '[';
  while (count > 0) out[at++] = digits[--count];
  for (const char c : std::string_view(";1H\r\n")) out[at++] = c;
  return {out, at};
}

void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  restore_terminal();
  process::end_live_groups(process::kLiveGroupGrace);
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

bool is_exit_signal(int signal_number) {
  for (const int s : kExitSignals) {
    if (s == signal_number) return true;
  }
  return false;
}

// Told to the listener, with the deadline set, instead of ending the process here.
void on_exit_signal(int signal_number) {
  if (!g_listening.load() && g_exit_signal.load() == 0) {
    on_fatal_signal(signal_number);
    return;
  }
  const int saved_errno = errno;
  int none = 0;
  if (g_exit_signal.compare_exchange_strong(none, signal_number)) {
    ::alarm(static_cast<unsigned>(kExitDeadline.count()));
    const std::uint64_t one = 1;
    (void)!::write(g_exit_fd.load(), &one, sizeof one);
  }
  errno = saved_errno;
}

void on_exit_deadline(int) {
  const int signal_number = g_exit_signal.load();
  on_fatal_signal(signal_number != 0 ? signal_number : kDeadlineSignal);
}

// 0, or the errno of the failure.
int install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The other fatal signals wait while one is being handled, so the restore runs once, whole.
  for (const int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, kDeadlineSignal);
  // On the signal stack, or an overflowed stack would take the handler down with it; restarted,
  // since an exit signal returns to code that need not expect EINTR.
  action.sa_flags = SA_ONSTACK | SA_RESTART;
  return ::sigaction(signal_number, &action, nullptr) == 0 ? 0 : errno;
}

[[noreturn]] void on_terminate() {
  restore_terminal();
  process::end_live_groups(process::kLiveGroupGrace);
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

}  // namespace

std::expected<void, TerminalError> install_fatal_signal_handlers() {
  if (g_handlers_installed.exchange(true)) return {};
  runtime::use_signal_stack_on_this_thread();
  int error = install(kDeadlineSignal, on_exit_deadline);
  for (const int s : kFatalSignals) {
    if (error != 0) break;
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    error = install(s, is_exit_signal(s) ? on_exit_signal : on_fatal_signal);
  }
  if (error != 0) return std::unexpected(TerminalError("cannot install a signal handler", error));
  g_previous_terminate = std::set_terminate(on_terminate);
  return {};
}

void leave_process_signals_to_other_threads() noexcept {
  sigset_t others;
  sigfillset(&others);
  for (const int fault : kFaultSignals) sigdelset(&others, fault);
  ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
}

namespace {

// Takes the record for writing; a restore running on another thread finishes first.
void take_record() noexcept {
  int seen = g_state.load(std::memory_order_relaxed);
  for (;;) {
    if (seen == kBusy) {
      seen = g_state.load(std::memory_order_relaxed);
      continue;
    }
    if (g_state.compare_exchange_weak(seen, kBusy, std::memory_order_acquire)) return;
  }
}

}  // namespace

std::expected<void, TerminalError> arm_terminal_restore(int output_fd, int tty_fd, std::string_view bytes) {
  termios saved{};
  if (::tcgetattr(tty_fd, &saved) != 0) return std::unexpected(TerminalError("cannot read the terminal settings", errno));
  return arm_terminal_restore(output_fd, tty_fd, saved, bytes);
}

std::expected<void, TerminalError> arm_terminal_restore(int output_fd, int tty_fd, const termios& saved,
                                                        std::string_view bytes) {
  if (auto installed = install_fatal_signal_handlers(); !installed) return installed;
  take_record();
  g_record = RestoreRecord{.output_fd = output_fd, .tty_fd = tty_fd, .saved = saved, .bytes = bytes};
  g_viewport_end.store(-1, std::memory_order_relaxed);
  resume_terminal_writes();
  g_state.store(kArmed, std::memory_order_release);
  return {};
}

void disarm_terminal_restore() noexcept {
  int armed = kArmed;
  g_state.compare_exchange_strong(armed, kDisarmed, std::memory_order_acq_rel);
}

void note_viewport_end(std::uint16_t row_below) noexcept { g_viewport_end.store(row_below, std::memory_order_relaxed); }

void restore_terminal() noexcept {
  int armed = kArmed;
  if (!g_state.compare_exchange_strong(armed, kBusy, std::memory_order_acquire)) return;
  const int saved_errno = errno;
  stop_terminal_writes();
  write_quietly(g_record.output_fd, g_record.bytes);
  char cursor[32];
  write_quietly(g_record.output_fd, cursor_below_viewport(g_viewport_end.load(std::memory_order_relaxed), cursor));
  // Right away: waiting for output to drain could hang a dying process on a stopped terminal.
  while (::tcsetattr(g_record.tty_fd, TCSANOW, &g_record.saved) != 0 && errno == EINTR) {
  }
  g_state.store(kDisarmed, std::memory_order_release);
  errno = saved_errno;
}

std::expected<ExitSignalListener, TerminalError> ExitSignalListener::listen() {
  if (auto installed = install_fatal_signal_handlers(); !installed) return std::unexpected(installed.error());
  static const int made = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (made < 0) return std::unexpected(TerminalError("cannot create the exit signal event", errno));
  if (g_listening.exchange(true)) return std::unexpected(TerminalError("cannot listen for exit signals twice", EBUSY));
  g_exit_fd.store(made);
  return ExitSignalListener(made);
}

ExitSignalListener::~ExitSignalListener() {
  if (fd_ >= 0) g_listening.store(false);
}

void end_by_exit_signal() noexcept {
  if (const int signal_number = g_exit_signal.load(); signal_number != 0) on_fatal_signal(signal_number);
}

std::expected<RestoredRawMode, TerminalError> RestoredRawMode::enter(int tty_fd, int output_fd) {
  // The settings to put back are read in the foreground, where they are not the shell's own.
  wait_for_foreground(tty_fd);
  if (auto armed = arm_terminal_restore(output_fd, tty_fd, kSignalBytes); !armed) return std::unexpected(armed.error());
  auto raw = RawMode::enter(tty_fd);
  if (!raw) {
    disarm_terminal_restore();
    return std::unexpected(raw.error());
  }
  return RestoredRawMode(std::move(*raw));
}

RestoredRawMode::~RestoredRawMode() { (void)leave(); }

std::expected<void, TerminalError> RestoredRawMode::leave() {
  if (!raw_.active()) return {};
  auto left = raw_.leave();
  // Only once the settings are back: a signal in between restores them again, which is harmless.
  disarm_terminal_restore();
  return left;
}

}  // namespace zarn::platform::terminal
