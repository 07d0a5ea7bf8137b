#include "platform/terminal/held_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/output_queue.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/terminal/stdout_lock.hpp"

namespace zarn::platform::terminal {
namespace {

// What the session turns on, in one write.
const std::string kSessionModesOn =
    joined({escapes::kBracketedPasteOn, escapes::kPushKeyboardFlags, escapes::kModifyOtherKeysOn});
// The same after a stop that put nothing off (SIGSTOP): the keyboard's flags (those pushed) are
// set on the level pushed at the start instead of pushing one more, which the restore would leave
// behind.
const std::string kSessionModesAgain =
    joined({escapes::kBracketedPasteOn, "\x1b[=3;1u", escapes::kModifyOtherKeysOn});
// How often a stop that did not take looks at the terminal's foreground again.
constexpr std::chrono::milliseconds kForegroundLook{100};
// Keys typed before raw mode came at a person's pace, slower than a paste's keys.
constexpr std::chrono::milliseconds kTypedAheadGap{50};
// How long a stop waits for the answers to what the session asked the terminal last.
constexpr std::chrono::milliseconds kAnswersBeforeStop{200};

// A byte for each stop or continue wakes the watcher; -1 while nothing is held. A stop asked for
// is noted apart, so that it is not lost in a pipe full of continues.
std::atomic<int> g_stops_write_fd{-1};
std::atomic<bool> g_stop_asked{false};
struct sigaction g_previous_stop {};
struct sigaction g_previous_continue {};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void on_stop_or_continue(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGTSTP) g_stop_asked.store(true);
  const char wake = 1;
  if (const int fd = g_stops_write_fd.load(); fd >= 0) (void)!::write(fd, &wake, 1);
  errno = saved_errno;
}

int g_stops_read_fd = -1;

void unwatch_stop_signals() {
  ::sigaction(SIGTSTP, &g_previous_stop, nullptr);
  ::sigaction(SIGCONT, &g_previous_continue, nullptr);
  ::close(g_stops_write_fd.exchange(-1));
  ::close(std::exchange(g_stops_read_fd, -1));
}

// 0 or the errno; an ignored SIGTSTP stays ignored.
int watch_stop_signals() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return errno;
  g_stops_read_fd = fds[0];
  g_stops_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_or_continue;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGCONT, &action, &g_previous_continue) != 0 || ::sigaction(SIGTSTP, nullptr, &g_previous_stop) != 0 ||
      (g_previous_stop.sa_handler != SIG_IGN && ::sigaction(SIGTSTP, &action, nullptr) != 0)) {
    const int error = errno;
    unwatch_stop_signals();
    return error;
  }
  return 0;
}

void take_cooked_keys(int fd, TerminalInput& input) {
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0 || queued <= 0) return;
  std::string bytes(static_cast<std::size_t>(queued), '\0');
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  if (n <= 0) return;
  bytes.resize(static_cast<std::size_t>(n));
  std::ranges::replace(bytes, '\n', '\r');
  const auto now = platform::runtime::system_clock().now_monotonic();
  // They come in one read, their instants lost; stamped as one instant they would look like a
  // paste, whose Enters go into the text instead of sending it.
  const std::vector<InputEvent> events = input.parser.feed(bytes, now);
  for (std::size_t i = 0; i < events.size(); ++i) {
    input.add({events[i]}, now - kTypedAheadGap * static_cast<int>(events.size() - 1 - i));
  }
}

// Stopped as SIGTSTP stops a program that has no handler for it; returns once continued.
void stop_by_default() {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  struct sigaction ours {};
  ::sigaction(SIGTSTP, &by_default, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // To this thread, which takes it before going on.
  ::raise(SIGTSTP);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace

std::expected<std::unique_ptr<HeldTerminal>, TerminalError> HeldTerminal::hold(int tty_fd, int output_fd) {
  // The settings the restore puts back are read in the foreground: in the background they are
  // the shell's own, of its line editor.
  wait_for_foreground(tty_fd);
  // Armed before the mode goes on, so that a signal from here on finds it.
  if (auto armed = arm_terminal_restore(output_fd, tty_fd, kRestoreBytes); !armed) {
    return std::unexpected(TerminalError("cannot enter raw mode", armed.error().error_number()));
  }
  auto raw = RawMode::enter(tty_fd, /*signals=*/true);
  auto stop_watching = runtime::Notify::create();
  if (!raw || !stop_watching) {
    disarm_terminal_restore();
    if (!raw) return std::unexpected(raw.error());
    return std::unexpected(TerminalError("cannot enter raw mode", EMFILE));
  }
  std::unique_ptr<HeldTerminal> held(new HeldTerminal(tty_fd, output_fd, std::move(*raw), std::move(*stop_watching)));
  take_cooked_keys(tty_fd, held->input);
  auto reader = TerminalReader::start(tty_fd, platform::runtime::system_clock());
  if (!reader) return std::unexpected(reader.error());  // the destructor puts the terminal back
  held->input.reader = std::move(*reader);
  if (const int error = watch_stop_signals(); error != 0) {
    return std::unexpected(TerminalError("cannot follow stops of the terminal", error));
  }
  held->watcher_ = std::thread([raw_held = held.get()] { raw_held->watch_stops(); });
  return held;
}

HeldTerminal::~HeldTerminal() {
  if (watcher_.joinable()) {
    stop_watching_.notify();
    watcher_.join();
    unwatch_stop_signals();
  }
  // Before the settings go back: what the reader has not read is the shell's.
  input.reader.reset();
  if (raw_ && raw_->active()) {
    (void)raw_->leave();
    disarm_terminal_restore();
  }
}

std::expected<void, TerminalError> HeldTerminal::take_signal_keys() {
  const std::lock_guard hold(mutex_);
  return raw_->set_signals(false);
}

std::expected<void, TerminalError> HeldTerminal::enter_session_modes() {
  const std::lock_guard writes(stdout_lock());
  const std::lock_guard hold(mutex_);
  session_modes_ = true;
  if (const int error = write_to_terminal(output_fd_, kSessionModesOn); error != 0) {
    return std::unexpected(TerminalError("cannot write to the terminal", error));
  }
  return {};
}

void HeldTerminal::watch_stops() {
  (void)runtime::run_guarded("terminal stops", [this] {
    for (;;) {
      pollfd fds[2] = {{g_stops_read_fd, POLLIN, 0}, {stop_watching_.fd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
      char wakes[64];
      if (::read(g_stops_read_fd, wakes, sizeof wakes) <= 0) continue;
      if (g_stop_asked.exchange(false)) {
        stop_here();
      } else {
        take_back();
      }
    }
  });
}

void HeldTerminal::stop_reading() {
  const std::lock_guard hold(mutex_);
  input.reader.reset();
}

void HeldTerminal::stop_here() {
  // Held over the stop, so that no update goes out between giving the terminal and taking it back.
  const std::lock_guard writes(stdout_lock());
  const std::lock_guard hold(mutex_);
  // From the background the settings are the shell's already, and not ours to change.
  if (raw_->active() && in_foreground(tty_fd_)) {
    // Answers still on their way would reach the shell as typed text: the reader takes them first.
    if (input.reader && input.fences_answered) (void)input.reader->wait_for_fences(input.fences_asked, kAnswersBeforeStop);
    if (session_modes_) modes_lent_ = write_to_terminal(output_fd_, kSessionModesOff) == 0;
    (void)raw_->lend();
  }
  stop_by_default();
  take_back_held();
}

void HeldTerminal::take_back() {
  const std::lock_guard writes(stdout_lock());
  const std::lock_guard hold(mutex_);
  take_back_held();
}

void HeldTerminal::take_back_held() {
  if (!raw_->active()) return;
  const bool foreground = wait_for_foreground(tty_fd_, [this] {
    if (!stop_watching_.wait_for(kForegroundLook)) return true;
    stop_watching_.notify();  // for the watcher's loop, which ends on it
    return false;
  });
  if (!foreground) return;
  (void)raw_->reapply();
  if (session_modes_) (void)write_to_terminal(output_fd_, modes_lent_ ? kSessionModesOn : kSessionModesAgain);
  modes_lent_ = false;
}

}  // namespace zarn::platform::terminal
