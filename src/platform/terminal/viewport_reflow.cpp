/*
 * Predicts how many screen rows the viewport's lines take at a new width and how far the cursor
 * then is from the lines around it. Rows are first measured into extents, and the width
 * calculations round each extent up to whole rows and sum them above or below the cursor's line.
 * Height changes are worked out apart from that, from row counts alone.
 */
#include "platform/terminal/viewport_reflow.hpp"

#include <algorithm>

namespace zarn::platform::terminal::reflow {

// Scans each row from the right and stops at the first cell that differs from a default one, so a
// cell with nothing but a background colour counts. The symbol's width is added because a wide
// symbol reaches past its own column.
std::vector<std::uint16_t> row_extents(const Buffer& buffer) {
  const Rect& area = buffer.area();
  std::vector<std::uint16_t> extents(area.height, 0);
  const Cell empty;
  for (std::uint16_t row = 0; row < area.height; ++row) {
    for (std::uint16_t column = area.width; column > 0; --column) {
      const Cell& cell = buffer.at(static_cast<std::uint16_t>(area.x + column - 1), static_cast<std::uint16_t>(area.y + row));
      if (cell == empty) continue;
      const std::size_t end = column - 1 + symbol_width(cell.symbol);
      extents[row] = static_cast<std::uint16_t>(std::min<std::size_t>(end, area.width));
      break;
    }
  }
  return extents;
}

int rows_taken(std::uint16_t extent, std::uint16_t columns) {
  if (columns == 0 || extent <= columns) return 1;
  // Rounds up: 100 columns at a width of 60 give (100 + 59) / 60 = 2 rows.
  return (extent + columns - 1) / columns;
}

int rows_of(std::span<const std::uint16_t> extents, std::size_t count, std::uint16_t columns) {
  int rows = 0;
  for (std::size_t i = 0; i < std::min(count, extents.size()); ++i) rows += rows_taken(extents[i], columns);
  return rows;
}

namespace {

// The row within its own line that a cursor in column `x` lands on.
int segment_of(std::uint16_t x, std::uint16_t columns) { return columns == 0 ? 0 : x / columns; }

int rows_added_below(std::span<const std::uint16_t> extents, std::size_t row, std::uint16_t columns) {
  int added = 0;
  for (std::size_t i = row + 1; i < extents.size(); ++i) added += rows_taken(extents[i], columns) - 1;
  return added;
}

}  // namespace

int rows_to_last_row(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns,
                     CursorKeeping keeping) {
  if (extents.empty()) return 0;
  const std::size_t last = extents.size() - 1;
  // A cursor below the last row is treated as being on it.
  const std::size_t row = std::min<std::size_t>(cursor.y, last);
  const int last_row_at = rows_of(extents, last, columns);
  if (keeping == CursorKeeping::OnItsCell) {
    return last_row_at - (rows_of(extents, row, columns) + segment_of(cursor.x, columns));
  }
  // The cursor's line stays one row, and the rows added below it moved the cursor down as well.
  const int unwrapped_last = last_row_at - (row < last ? rows_taken(extents[row], columns) - 1 : 0);
  // Extents 7, 100, 4, 100, 54 at 60 columns with the cursor on row 2: the last row starts at 6,
  // the cursor stands at 3 + 1 = 4, and 2 rows remain.
  return unwrapped_last - (rows_of(extents, row, columns) + rows_added_below(extents, row, columns));
}

std::optional<std::uint16_t> row_left_unwrapped(std::span<const std::uint16_t> extents, Position cursor,
                                                std::uint16_t columns) {
  int added = 0;
  for (std::size_t row = extents.size(); row-- > 0;) {
    const int taken = rows_taken(extents[row], columns);
    // A row that does not grow is passed over even if its number would match.
    if (taken == 1) continue;
    if (static_cast<int>(row) == cursor.y + added) return static_cast<std::uint16_t>(row);
    added += taken - 1;
  }
  return std::nullopt;
}

// For the same arguments, this and rows_to_last_row add up to the row the last line starts on, so
// a change to one cursor rule has to be made in both.
int rows_above_cursor(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns,
                      CursorKeeping keeping) {
  if (extents.empty()) return 0;
  const std::size_t row = std::min<std::size_t>(cursor.y, extents.size() - 1);
  if (keeping == CursorKeeping::OnItsCell) return rows_of(extents, row, columns) + segment_of(cursor.x, columns);
  return rows_of(extents, row, columns) + rows_added_below(extents, row, columns);
}

void cut_where_reached(std::vector<std::uint16_t>& extents, Position cursor, std::uint16_t columns, int grown) {
  if (extents.empty()) return;
  const std::uint16_t widest = *std::max_element(extents.begin(), extents.end());
  // Going down from the widest extent makes the first match the widest cut. The test against zero
  // ends the loop when columns is 0, where the unsigned counter would otherwise wrap around.
  for (std::uint16_t reached = widest; reached >= columns && reached > 0; --reached) {
    std::vector<std::uint16_t> cut = extents;
    for (auto& extent : cut) extent = std::min(extent, reached);
    if (rows_grown_below(cut, cursor, columns) == grown) {
      extents = std::move(cut);
      return;
    }
  }
}

int rows_grown_below(std::span<const std::uint16_t> extents, Position cursor, std::uint16_t columns) {
  if (extents.empty()) return 0;
  const std::size_t row = std::min<std::size_t>(cursor.y, extents.size() - 1);
  // The first part counts the rows of the cursor's own line that come after the one holding the
  // cursor.
  return rows_taken(extents[row], columns) - 1 - segment_of(cursor.x, columns) +
         rows_added_below(extents, row, columns);
}

int rows_shifted_by_height(int before, int after, int rows_below) {
  // From 30 to 24 rows with 4 blank rows below, 6 - 4 = 2 rows must still go, which gives -2.
  if (after < before) return -std::max(0, before - after - rows_below);
  if (after > before && rows_below == 0) return after - before;
  return 0;
}

}  // namespace zarn::platform::terminal::reflow
