#pragma once

#include <cstdint>

#include "tui/app/app.hpp"
#include "platform/terminal/inline_terminal.hpp"

// The viewport at the bottom of the screen: a status line while an agent works, the waiting
// message, the input box between two rules, and the footer or a notice under it.
namespace zarn::tui::app {

// Sizes the viewport and draws one frame of the App as it is, laid out and drawn for the one
// `size` read for the frame; nothing while a paste burst is pending. What changes with time (the
// burst, the notice) the tick before has settled.
[[nodiscard]] platform::terminal::InlineTerminal::Result draw_app(const App& app,
                                                                  platform::terminal::InlineTerminal& terminal,
                                                                  platform::terminal::ScreenSize size);
// As above at the size the system reports now.
[[nodiscard]] platform::terminal::InlineTerminal::Result draw_app(const App& app,
                                                                  platform::terminal::InlineTerminal& terminal);
// Before rows go into the scrollback: a viewport that showed an answer's unfinished end, which
// those rows now hold, takes its new height first. Shrunk after them, it would leave the rows it
// gave up empty under the input box; shrunk before, the rows fill the screen down to it. Not before a
// wipe, which erases the viewport itself.
[[nodiscard]] platform::terminal::InlineTerminal::Result shrink_viewport_for_rows(
    const App& app, platform::terminal::InlineTerminal& terminal);

}  // namespace zarn::tui::app
