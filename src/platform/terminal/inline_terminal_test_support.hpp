#pragma once

#include <chrono>

#include "platform/terminal/inline_terminal.hpp"

// What tests set and read of the inline terminal's own account, which the session learns only
// from the frames it draws.
namespace zarn::platform::terminal {

struct InlineTerminalProbe {
  // How long a size must hold before it counts as settled; 0 settles at the next frame.
  static void set_resize_settling(InlineTerminal& terminal, std::chrono::milliseconds settling) {
    terminal.resize_.set_settling(settling);
  }
  static Position last_known_cursor_pos(const InlineTerminal& terminal) { return terminal.last_known_cursor_pos_; }
  static bool hidden_cursor(const InlineTerminal& terminal) { return terminal.hidden_cursor_; }
  // What wipe_screen does first: erases from the viewport's top down.
  static InlineTerminal::Result clear_viewport(InlineTerminal& terminal) { return terminal.clear_viewport(); }
};

}  // namespace zarn::platform::terminal
