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
  [[nodiscard]] static std::expected<RawMode, TerminalError> enter(int fd);

  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&& other) noexcept;
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  // Restores quietly: there is nobody to tell at that point.
  ~RawMode();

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
termios raw_settings(const termios& original);

}  // namespace zarn::platform::terminal
