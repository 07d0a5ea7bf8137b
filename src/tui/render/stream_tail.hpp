#pragma once

#include <cstddef>
#include <vector>

#include "tui/render/styled_line.hpp"

// The end of an answer that has not reached the scrollback yet, laid out for the viewport as the
// terminal would show it once written there.
//
//   for (const StyledLine& row : tail_rows(stream.unfinished_lines(), 80, 6)) ...
namespace zarn::tui::render {

// `line` cut into the rows a terminal `width` columns wide wraps it into: a character that does
// not fit on a row starts the next one. Span text is cleaned for one row, tabs shown as spaces.
std::vector<StyledLine> wrap_as_terminal(const StyledLine& line, std::size_t width);

// The last `max_rows` rows of `lines` wrapped at `width`, blank lines at the end left out.
std::vector<StyledLine> tail_rows(const std::vector<StyledLine>& lines, std::size_t width, std::size_t max_rows);

}  // namespace zarn::tui::render
