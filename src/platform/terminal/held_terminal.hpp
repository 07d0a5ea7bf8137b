#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "platform/terminal/raw_mode.hpp"
#include "platform/terminal/terminal_error.hpp"
#include "platform/terminal/terminal_input.hpp"

// The terminal held for a session from the moment one is known to start, before its
// configuration loads: raw mode on with the restore armed, and the keys read as they come, so
// that keys typed during a slow start keep when they were typed (an Enter typed a moment after
// the text still sends it; a paste stays one paste). Until the session takes it, Ctrl+C is still a
// signal, as before any session, and left untaken it puts the terminal back as it found it.
//
//   auto held = HeldTerminal::hold(STDIN_FILENO, STDOUT_FILENO);   // before the configuration
//   ... the session: held->take_signal_keys(); held->input.reader ...
//   held->input.reader.reset(); restore_terminal(); held.reset();   // at its end
namespace zarn::platform::terminal {

class HeldTerminal {
 public:
  // Keys typed before raw mode went through the line discipline, which turned each Enter into a
  // line feed; they are taken first, their Enters given back.
  [[nodiscard]] static std::expected<std::unique_ptr<HeldTerminal>, TerminalError> hold(int tty_fd, int output_fd);
  ~HeldTerminal();
  HeldTerminal(const HeldTerminal&) = delete;
  HeldTerminal& operator=(const HeldTerminal&) = delete;

  // The session takes Ctrl+C and the other signal keys as keys from here on.
  [[nodiscard]] std::expected<void, TerminalError> take_signal_keys() { return raw_->set_signals(false); }
  TerminalInput input;

 private:
  explicit HeldTerminal(RawMode raw) : raw_(std::move(raw)) {}
  std::optional<RawMode> raw_;
};

}  // namespace zarn::platform::terminal
