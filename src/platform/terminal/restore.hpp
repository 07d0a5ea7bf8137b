#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

// What is written to put the terminal back the way a shell expects it after a session: a
// synchronized update cut short by the end is ended, so that the terminal shows what follows; the
// keyboard-enhancement level the session pushed is popped, xterm's modified keys back to their
// default, bracketed paste off, the whole screen scrolls again (the reset homes the cursor, so it
// is saved around it), attributes reset, lines wrap again and the cursor is shown.
inline constexpr std::string_view kRestoreBytes = "\x1b[?2026l\x1b[<1u\x1b[>4m\x1b[?2004l\x1b" "7\x1b[r\x1b" "8\x1b[0m\x1b[?7h\x1b[?25h";
// Of those, what puts the session's own modes off (the keyboard's and bracketed paste), as for a
// shell that has the terminal while the session is stopped.
inline constexpr std::string_view kSessionModesOff = "\x1b[<1u\x1b[>4m\x1b[?2004l";
static_assert(kRestoreBytes.find(kSessionModesOff) != std::string_view::npos);

// Puts the terminal back however the process ends, for whoever holds it at the moment: a session,
// or one prompt after another. One record serves the whole process, because a signal handler can
// reach nothing else; it is armed while a mode is on and disarmed after:
//
//   if (auto armed = arm_terminal_restore(STDOUT_FILENO, STDIN_FILENO, kRestoreBytes); !armed) ...
//   auto raw = RawMode::enter(STDIN_FILENO);  ...
//   restore_terminal();                       // at teardown; a later signal finds nothing to do
//
// While armed, every signal whose default ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT,
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGPIPE and the
// rest, the real-time ones aside) and std::terminate write the bytes, put the cursor at column 0
// of the row below the viewport (when one was noted), restore the saved settings, end the process
// groups of the children still running and then let the process end as it would have without
// the handler. Disarmed, they do
// the last two. A signal the process ignored stays ignored. SIGTERM, SIGHUP and SIGINT wait for
// the conversation to be saved first while an ExitSignalListener lives. The handlers run on a
// signal stack of their own on the installing thread and on every thread run_guarded started, so
// that a stack overflow restores the terminal too.

// Installs those handlers (once; arming installs them too), so that a process that never arms
// still ends its children on the way out.
[[nodiscard]] std::expected<void, TerminalError> install_fatal_signal_handlers();

// Leaves the signals meant for the whole process to its other threads, the ones a fault raises on
// the calling thread aside. For a thread whose call may sit in a wait that only a fatal signal
// ends (a read on a slow network file system): a handler that ran there would wait with it. Run
// on another thread, the handler restores the terminal at once, and the process's end by the
// signal ends the wait too.
void leave_process_signals_to_other_threads() noexcept;

// Reads `tty_fd`'s settings and arms the record with them and `bytes` (which must outlive the
// arming: a constant). The handlers are installed on the first call.
[[nodiscard]] std::expected<void, TerminalError> arm_terminal_restore(int output_fd, int tty_fd,
                                                                      std::string_view bytes);
[[nodiscard]] std::expected<void, TerminalError> arm_terminal_restore(int output_fd, int tty_fd,
                                                                      const termios& saved, std::string_view bytes);
// The terminal is back in order by other means; a later signal restores nothing.
void disarm_terminal_restore() noexcept;

// Restores what is armed and disarms; does nothing when nothing is armed. The terminal's writers
// are stopped first, so that nothing of an update under way follows the bytes; arming lets them
// write again. Safe in a signal handler; never fails, errors are ignored since nobody is left to
// tell.
void restore_terminal() noexcept;

// Where the inline viewport ends: its first row below it, 0-based. The restore leaves the cursor
// there (scrolling the screen by one line when the viewport ends at its bottom), so that the
// shell's prompt comes under the session rather than over it. Arming forgets it.
void note_viewport_end(std::uint16_t row_below) noexcept;

// How long a signalled process may take to leave after SIGTERM, SIGHUP or SIGINT: its save in
// flight, the end of its children and the restore all come within it.
inline constexpr std::chrono::seconds kExitDeadline{5};

// While one lives, SIGTERM, SIGHUP and SIGINT do not end the process at once: the first of them
// makes fd() readable, so that the front door can keep what it holds and leave as the user's own
// quit does; the process then ends by that signal at end_by_exit_signal(), or kExitDeadline
// after it whatever it is doing by then, the terminal restored either way. Repeats wait with the
// first. Without a listener these signals end the process as the others do. One at a time.
//
//   auto exits = ExitSignalListener::listen();
//   poll(exits->fd() ...) → save, leave;  ... end_by_exit_signal();  // last, at the very end
class ExitSignalListener {
 public:
  [[nodiscard]] static std::expected<ExitSignalListener, TerminalError> listen();

  ExitSignalListener(ExitSignalListener&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ExitSignalListener& operator=(ExitSignalListener&&) = delete;
  ~ExitSignalListener();

  // Readable from the signal on, for good.
  int fd() const noexcept { return fd_; }

 private:
  explicit ExitSignalListener(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// When an exit signal came: restores the terminal, ends the children and ends the process by
// that signal. Returns when none came.
void end_by_exit_signal() noexcept;

// Raw mode with the restore armed for as long as it lasts: what a prompt holds while it waits for
// keys. Leaving (or destruction) puts the settings back and disarms.
//
//   auto raw = RestoredRawMode::enter(STDIN_FILENO, STDERR_FILENO);
//   if (!raw) return std::unexpected(raw.error());
class RestoredRawMode {
 public:
  // A signal while raw ends the line the prompt was on, so that the shell starts a fresh one.
  static constexpr std::string_view kSignalBytes = "\r\n";

  [[nodiscard]] static std::expected<RestoredRawMode, TerminalError> enter(int tty_fd, int output_fd);

  RestoredRawMode(RestoredRawMode&&) noexcept = default;
  RestoredRawMode& operator=(RestoredRawMode&&) = delete;
  ~RestoredRawMode();

  [[nodiscard]] std::expected<void, TerminalError> leave();

 private:
  explicit RestoredRawMode(RawMode raw) : raw_(std::move(raw)) {}
  RawMode raw_;
};

}  // namespace zarn::platform::terminal
