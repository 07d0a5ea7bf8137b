#pragma once

#include <string_view>

#include "platform/terminal/terminal_backend.hpp"
#include "platform/terminal/viewport_reflow.hpp"

namespace zarn::platform::terminal {

// The terminals whose reflow was measured, told by what they answer about themselves, so that
// the answer holds wherever the program runs (over ssh, under sudo, with a cleared environment).
enum class TerminalKind {
  Unknown,
  Tmux,     // answers for itself, whatever terminal shows it
  Kitty,
  XtermJs,  // the emulator of the common editors' terminals
};

TerminalKind kind_of(const TerminalIdentity& identity);
std::string_view name_of(TerminalKind kind);

// How a kind of terminal reflows the viewport's rows when its width changes.
struct ReflowModel {
  reflow::CursorKeeping keeping = reflow::CursorKeeping::OnItsCell;
  // It reflows its screen a while before it tells the program of the new size (tmux), so that
  // an update written meanwhile reaches a screen of a width it was not drawn for.
  bool tells_size_late = false;
  // Not measured: where the kinds known would put the viewport's top on different rows, the
  // lowest is taken. A row left over is the lesser harm; a row of the transcript erased is lost.
  bool cautious = false;
  // It rewraps the screen from the top and drops the blank rows below the last row of content
  // (kitty, top_down_reflow.hpp): a viewport on the screen's bottom rows ends on the bottom row,
  // wherever the cursor went; one above blank rows is found by where the rewrap left the cursor.
  bool holds_the_bottom = false;
  // A shorter screen first drops the lines below the cursor, its content with them, and only
  // then scrolls its top into the scrollback (xterm.js).
  bool drops_lines_below_cursor = false;
  // With reverse wraparound on, a backspace in column 0 goes back onto the row above only when
  // its row continues a wrapped line (xterm.js): the terminal tells whether a row is wrapped.
  bool reverse_wraps_continuations = false;
};

ReflowModel reflow_model(TerminalKind kind);

}  // namespace zarn::platform::terminal
