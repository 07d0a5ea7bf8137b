#pragma once

#include <string_view>

#include "platform/terminal/styled_line.hpp"

// The line model is defined beside the inline terminal, which writes it; renderers use it under
// these names.
//
//   StyledLine line;
//   line.push("[alice]", TextStyle{}.with_fg(TermColor::Cyan).add(Modifiers::BOLD));
//   line.push(" Alice");
namespace zarn::tui::render {

using platform::terminal::Alignment;
using platform::terminal::Modifiers;
using platform::terminal::StyledLine;
using platform::terminal::StyledSpan;
using platform::terminal::TermColor;
using platform::terminal::TextStyle;

// The colour configured for an agent by name, compared byte for byte: "red", "green", "yellow",
// "blue", "magenta", "cyan", "gray"/"grey", "dark_gray"/"dark_grey"; anything else is White.
TermColor parse_agent_color(std::string_view name);

// A style of only a foreground colour, the most common one.
inline TextStyle fg(TermColor color) { return TextStyle{}.with_fg(color); }

}  // namespace zarn::tui::render
