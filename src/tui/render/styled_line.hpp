#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// Word-wraps `body` to `width` columns behind `lead`: the first row starts with the lead, the
// rows after it with as many spaces, so the body keeps one left edge. A word wider than the room
// is broken on grapheme clusters. With more rows than `max_rows`, only that many are kept and the
// last of them ends in "…" (in the style of the text it cuts). Always at least one row.
//   wrap_hanging({{"  ⚡ ", fg(TermColor::Yellow)}}, {{call, bold}, {" — approve?", dim}}, 60);
std::vector<StyledLine> wrap_hanging(std::span<const StyledSpan> lead, std::span<const StyledSpan> body,
                                     std::size_t width, std::size_t max_rows = SIZE_MAX);

}  // namespace zarn::tui::render
