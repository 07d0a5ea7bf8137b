#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/terminal_backend.hpp"

// A terminal that rewraps its screen's rows from the top (kitty): the screen's top row stays
// put, the rows below the last one with content are dropped, rows past the new screen's bottom
// push its top into the scrollback, and the cursor is carried along by a rule of its own:
//
//  - on a cell of its row's content it moves with that cell, one column further right when it
//    was not in column 0 (past the content, it counts as on the content's last cell);
//  - once moved, it is caught again by every later row whose old row number is its new one,
//    moved along with that row in the same way; on a row with no content it is not moved;
//  - below the content it ends on the row after it, its column kept; rows pushed into the
//    scrollback after it moved do not move it up.
//
// The viewport is drawn with autowrap off, so its rows are lines of their own; the rows above it
// are too (the transcript's last line ends on them), of contents the program may not know, so
// only the rows they take after the rewrap are given.
namespace zarn::platform::terminal::reflow {

struct RewrappedViewport {
  Position cursor;  // where the terminal leaves the cursor on its screen
  int top = 0;      // the screen row the viewport's first row ends on; negative in the scrollback
  bool operator==(const RewrappedViewport&) const = default;
};

// The viewport's rows of `extents` with `rows_above` rows above them on a screen `old_columns`
// wide, the cursor on `cursor` of the viewport, rewrapped to `size`, the rows above then taking
// `rows_above_after` rows. Absent for a viewport without content, whose end the rows above
// would tell.
std::optional<RewrappedViewport> rewrap_from_the_top(std::span<const std::uint16_t> extents, Position cursor,
                                                     int rows_above, int rows_above_after,
                                                     std::uint16_t old_columns, ScreenSize size);

}  // namespace zarn::platform::terminal::reflow
