/*
 * Replays a rewrap one old row at a time to learn where the cursor and the viewport's first row
 * end up. A small counter follows how far the new screen is filled and how many rows have left its
 * top, while the walk feeds it each row in pieces that fit the new width. The walk must go
 * downwards, because the cursor's row is overwritten on the way and compared with the old numbers
 * of the rows still to come.
 */
#include "platform/terminal/top_down_reflow.hpp"

#include <algorithm>

namespace zarn::platform::terminal::reflow {

namespace {

// The new screen as it is filled from the top: how many rows it holds so far and how many went
// into the scrollback since the viewport's first row was placed.
class Filling {
 public:
  Filling(int lines, int rows_above_after) : lines_(lines), rows_(std::clamp(rows_above_after, 1, lines)) {}

  // Once the screen is full the row count stays and the top drops instead, below zero if need be.
  void next_row() {
    if (rows_ < lines_) {
      ++rows_;
    } else {
      --top_;
    }
  }
  int row() const { return rows_ - 1; }
  int rows() const { return rows_; }
  void place_top() { top_ = row(); }
  int top() const { return top_; }
  void push_top() { --top_; }

 private:
  int lines_;
  int rows_;
  int top_ = 0;
};

}  // namespace

std::optional<RewrappedViewport> rewrap_from_the_top(std::span<const std::uint16_t> extents, Position cursor,
                                                     int rows_above, int rows_above_after,
                                                     std::uint16_t old_columns, ScreenSize size) {
  const auto last = std::find_if(extents.rbegin(), extents.rend(), [](std::uint16_t e) { return e > 0; });
  if (last == extents.rend() || size.width == 0 || size.height == 0 || old_columns == 0) return std::nullopt;
  const int content = static_cast<int>(extents.rend() - last);
  const int columns = size.width;
  int x = cursor.x;
  int y = rows_above + cursor.y;
  const bool beyond = cursor.y >= content;
  Filling screen(size.height, rows_above > 0 ? rows_above_after : 1);
  for (int row = 0; row < content; ++row) {
    const int old_row = rows_above + row;
    const bool tracked = old_row == y;
    const int limit = extents[static_cast<std::size_t>(row)];
    // With no rows above, the count starts at one for this very row, so advancing here would leave
    // an empty row on top.
    if (old_row > 0) screen.next_row();
    if (row == 0) screen.place_top();
    if (tracked && x >= limit) x = std::max(1, limit) - 1;
    int written = 0;
    for (int from = 0; from < limit;) {
      if (written >= columns) {
        screen.next_row();
        written = 0;
      }
      const int run = std::min(old_columns - from, columns - written);
      if (tracked && from <= x && x < from + run) {
        y = screen.row();
        // From 80 to 76 columns with extents 80, 7, 7, a cursor at column 1 of row 1 goes to row
        // 2, column 2; old row 2 then matches and takes it to row 3, column 3.
        x = written + (x - from) + (x > 0 ? 1 : 0);
      }
      from += run;
      written += run;
    }
  }
  if (beyond) {
    y = screen.rows();
    if (y >= size.height) {
      y = size.height - 1;
      screen.push_top();
    }
  }
  // The step to the right can bring x up to the screen's width.
  x = std::min(x, columns - 1);
  return RewrappedViewport{Position{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(std::max(y, 0))},
                           screen.top()};
}

}  // namespace zarn::platform::terminal::reflow
