#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/terminal/cell_buffer.hpp"

// What a terminal's own reflow does to the viewport's rows when the width changes.
//
// The viewport is drawn with autowrap off, so each of its rows is one line to the terminal, as
// long as the columns its content takes. A terminal that reflows splits such a line over the rows
// the new width needs and joins it again once the screen is wide enough, before the program hears
// of the change. Two kinds of terminal are known, and they differ only in where they leave the
// cursor: one keeps it on its cell (tmux); the other leaves the line holding the cursor as it was
// and moves the cursor one row down for every row any line grew by, below the cursor too (the
// emulator of the common editors, xterm.js). A cursor on the viewport's last row, in column 0,
// ends up on that row's first cell in both, which is why the viewport parks it there while a
// resize is under way.
namespace zarn::platform::terminal::reflow {

// The columns each row of `buffer` takes on the screen: up to the end of its last cell that is
// not an empty one.
std::vector<std::uint16_t> row_extents(const Buffer& buffer);

// Rows a line of `extent` columns takes on a screen `columns` wide (an empty line takes one).
int rows_taken(std::uint16_t extent, std::uint16_t columns);

// Rows the first `count` lines take at `columns`.
int rows_of(std::span<const std::uint16_t> extents, std::size_t count, std::uint16_t columns);

enum class CursorKeeping {
  OnItsCell,     // the cursor stays on the cell it was on
  LineUnwrapped  // the cursor's line is not reflowed; the cursor moves down by every row added
};

// The rows (down positive) from where the terminal left the cursor after a reflow to `columns`
// to the first cell of the viewport's last row. `cursor` is where the cursor stood in the
// viewport before, its row counted from the viewport's top.
int rows_to_last_row(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns,
                     CursorKeeping keeping);

// The row whose line a terminal moving the cursor down (xterm.js) leaves as it is when it narrows
// the screen to `columns`: walking up from the bottom, the row that grows and stands `cursor`'s
// row down by the rows the rows below it grew by. Absent when no row does. That line keeps its
// one row, its cells past the new width hidden.
std::optional<std::uint16_t> row_left_unwrapped(std::span<const std::uint16_t> extents, Position cursor,
                                                std::uint16_t columns);

// The rows from the viewport's top down to where the terminal left the cursor after a reflow to
// `columns`.
int rows_above_cursor(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns,
                      CursorKeeping keeping);

// A terminal may reflow its screen before the program hears of the size, so that the update
// written last reached it at some width between the one it was drawn for and `columns`: its rows
// were cut at that width instead of wrapped. Cuts the extents at the widest width that makes the
// rows below the cursor grow by `grown` at `columns`, which the cursor's rise told; leaves them
// when none does.
void cut_where_reached(std::vector<std::uint16_t>& extents, Position cursor, std::uint16_t columns, int grown);

// How many rows the cursor's row moves up on the screen when a screen keeping the cursor on its
// cell grows the rows from the cursor down: it holds the screen's bottom and pushes rows out at
// the top.
int rows_grown_below(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns);

// How many rows down a terminal keeping the cursor on its cell moves it when the screen's height
// goes from `before` to `after` rows: it holds the screen's bottom, dropping the blank rows
// below the content first when it shrinks, and pulling rows back from the scrollback as it grows
// (assumed there when no blank rows were below).
int rows_shifted_by_height(int before, int after, int rows_below);

}  // namespace zarn::platform::terminal::reflow
