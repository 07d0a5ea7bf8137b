#pragma once

#include <cstdint>

#include "platform/terminal/inline_terminal.hpp"
#include "tui/app/app.hpp"
#include "tui/app/draw.hpp"

// The viewport's layout on its own, without a terminal: the height a frame asks for and the
// frame it draws, as draw_app works them out (defined in draw.cpp).
namespace zarn::tui::app {

// Rows the viewport's content needs at `columns`, the answer's unfinished end left out.
std::uint16_t viewport_height(const App& app, std::uint16_t columns);
void render_viewport(const App& app, platform::terminal::Frame& frame);

}  // namespace zarn::tui::app
