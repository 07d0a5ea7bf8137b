#pragma once

#include <cstdint>
#include <vector>

#include "platform/terminal/inline_terminal.hpp"
#include "tui/app/app.hpp"
#include "tui/render/styled_line.hpp"

// While an answer streams, lines reach the scrollback only once they are complete; the end that
// is not complete yet (a paragraph still growing, a table still held back) is shown at the top of
// the viewport instead, as the scrollback will show it, until its lines are committed. Drawing
// wraps what the last commit tick laid out (LiveStream::tail) and changes nothing.
namespace zarn::tui::app {

// The rows of that end for a screen of `size`, its last ones when the viewport cannot hold all:
// it gets what the viewport's limit leaves beside the `viewport_rows` of everything else.
std::vector<render::StyledLine> stream_tail_rows(const App& app, platform::terminal::ScreenSize size,
                                                 std::uint16_t viewport_rows);

}  // namespace zarn::tui::app
