#pragma once

#include <termios.h>

#include <expected>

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

  // Puts the original settings back; once done (or moved from) it does nothing.
  [[nodiscard]] std::expected<void, TerminalError> leave();

  bool active() const { return fd_ >= 0; }
  // What the terminal had before, e.g. for a crash handler that must restore without this object.
  const termios& original() const { return original_; }

 private:
  RawMode(int fd, const termios& original) : fd_(fd), original_(original) {}

  int fd_ = -1;
  termios original_{};
};

// The settings raw mode uses, derived from `original`.
termios raw_settings(const termios& original, bool signals = false);

}  // namespace zarn::platform::terminal
