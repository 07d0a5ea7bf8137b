#pragma once

#include <termios.h>

#include <expected>
#include <string_view>

#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

// What is written to put the terminal back the way a shell expects it: the keyboard-enhancement
// level the session pushed is popped, bracketed paste off, the whole screen scrolls again,
// attributes reset and the cursor shown.
inline constexpr std::string_view kRestoreBytes = "\x1b[<1u\x1b[?2004l\x1b[r\x1b[0m\x1b[?25h";

// Puts the terminal back however the process ends. Installed once, before the session switches
// any mode on, with the settings to restore (read from `fd` by the first overload):
//
//   if (auto ok = install_terminal_restore(STDOUT_FILENO); !ok) return std::unexpected(ok.error());
//   auto raw = RawMode::enter(STDIN_FILENO);  ...
//   restore_terminal();                       // at teardown; a later signal finds nothing to do
//
// After that, SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// std::terminate write kRestoreBytes to `fd`, restore the saved settings and then let the
// process end as it would have without the handler. The record is process-wide because a signal
// handler can reach nothing else; a second install is refused.
[[nodiscard]] std::expected<void, TerminalError> install_terminal_restore(int fd);
[[nodiscard]] std::expected<void, TerminalError> install_terminal_restore(int fd, const termios& saved);
// The bytes go to `output_fd` and the settings to `tty_fd`: standard output and standard input
// of a session, which may be opened apart.
[[nodiscard]] std::expected<void, TerminalError> install_terminal_restore(int output_fd, int tty_fd,
                                                                          const termios& saved);

// Writes the restore bytes and the saved settings, the first time only; later calls (and the
// handlers after it) do nothing. Safe in a signal handler; never fails, errors are ignored since
// nobody is left to tell.
void restore_terminal() noexcept;

}  // namespace zarn::platform::terminal
