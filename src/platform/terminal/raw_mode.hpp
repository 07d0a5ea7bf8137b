#pragma once

#include <termios.h>

#include <expected>
#include <functional>

#include "platform/terminal/terminal_error.hpp"

namespace zarn::platform::terminal {

// Raw mode on a terminal, with the settings it replaced kept to put back. Keys arrive byte by
// byte, unechoed and untranslated: Ctrl+C is the byte 0x03, not a signal; Enter is "\r". Output
// post-processing is off too, so writers send "\r\n" themselves.
//
//   auto raw = RawMode::enter(STDIN_FILENO);
//   if (!raw) return std::unexpected(raw.error());
//   ...                        // the terminal is restored when `raw` goes away,
//   auto left = raw->leave();  // or now, with the error seen
class RawMode {
 public:
  // With `signals`, Ctrl+C, Ctrl+\ and Ctrl+Z stay signals, as while a session is still starting.
  [[nodiscard]] static std::expected<RawMode, TerminalError> enter(int fd, bool signals = false);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&& other) noexcept;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  // Restores quietly: there is nobody to tell at that point.
  ~RawMode();

  // Switches the keys that raise signals on or off, keeping what leaving puts back.
  [[nodiscard]] std::expected<void, TerminalError> set_signals(bool signals);

  // The original settings for whoever has the terminal while the process is stopped; still
  // active, so that reapply() takes the terminal back and leaving still puts them back.
  [[nodiscard]] std::expected<void, TerminalError> lend();
  // The raw settings again, as last set: after a continue, when a shell has put its own.
  [[nodiscard]] std::expected<void, TerminalError> reapply();

  // Puts the original settings back; once done (or moved from) it does nothing.
  [[nodiscard]] std::expected<void, TerminalError> leave();

  bool active() const { return fd_ >= 0; }
  // What the terminal had before, e.g. for a crash handler that must restore without this object.
  const termios& original() const { return original_; }

 private:
  RawMode(int fd, const termios& original, bool signals) : fd_(fd), original_(original), signals_(signals) {}

  int fd_ = -1;
  termios original_{};
  bool signals_ = false;
};

// The settings raw mode uses, derived from `original`.
termios raw_settings(const termios& original, bool signals = false);

// Whether the process's group is `tty_fd`'s foreground group; also true when `tty_fd` is not the
// process's controlling terminal, since then no shell gives it out.
bool in_foreground(int tty_fd) noexcept;

// Returns true once the process's group is the foreground group of its terminal: a program started
// in the background changes no setting and asks the terminal nothing before. Meanwhile it stops its
// group as the terminal stops a reader in the background (SIGTTIN), for the shell's `fg` to
// continue it, even where writes and setting changes from the background are let through (SIGTTOU
// ignored, `stty -tostop`). Where the stop does not take (SIGTTIN ignored, or a group that no
// shell controls any more), `pause` waits between looks; false from it gives up, and so does this.
// Raw mode waits so by itself.
bool wait_for_foreground(int tty_fd, const std::function<bool()>& pause);
bool wait_for_foreground(int tty_fd);

}  // namespace zarn::platform::terminal
