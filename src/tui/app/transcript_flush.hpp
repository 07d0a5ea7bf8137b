#pragma once

#include "tui/app/app.hpp"
#include "platform/terminal/inline_terminal.hpp"

// The one place the transcript reaches the terminal: the main loop calls it once a step, after
// the tick and before a draw.
namespace zarn::tui::app {

// Writes App.transcript in order (rows into the scrollback above the viewport, the banner laid
// out for the screen's width, a wipe) and empties it. The first failed write is kept in
// App.write_error, which ends the session; what was still queued is dropped with it.
[[nodiscard]] platform::terminal::InlineTerminal::Result flush_transcript(App& app,
                                                                          platform::terminal::InlineTerminal& terminal);

}  // namespace zarn::tui::app
