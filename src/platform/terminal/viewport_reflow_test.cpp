#include "platform/terminal/viewport_reflow.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zarn::platform::terminal::reflow {
namespace {

// The session's viewport at 100 columns: a status row, a rule, the input row (the cursor after
// "> hi"), a rule and the footer.
const std::vector<std::uint16_t> kBox = {7, 100, 4, 100, 54};
constexpr Position kCaret{4, 2};

TEST(ViewportReflow, ExtentsEndAtTheLastCellThatIsNotEmpty) {
  Buffer buffer(Rect{0, 5, 10, 3});
  buffer.set_string(0, 5, "abc", {});
  buffer.set_string(0, 7, "wide \xe7\x95\x8c", {});
  buffer.at(9, 6).bg = TermColor::Blue;
  EXPECT_EQ(row_extents(buffer), (std::vector<std::uint16_t>{3, 10, 7}));
}

TEST(ViewportReflow, RowsAroundTheCursorAsEachKindOfTerminalLeavesThem) {
  struct Case {
    const char* name;
    std::uint16_t columns;
    CursorKeeping keeping;
    int above_cursor;
    int to_last_row;
  };
  const Case cases[] = {
      // Each rule takes two rows; the cursor stays on its cell.
      {"narrower, on its cell", 60, CursorKeeping::OnItsCell, 3, 3},
      // The input row is left as it was and the lower rule's extra row moved the cursor down.
      {"narrower, moved down", 60, CursorKeeping::LineUnwrapped, 4, 2},
      {"a third as wide, on its cell", 34, CursorKeeping::OnItsCell, 4, 4},
      {"a third as wide, moved down", 34, CursorKeeping::LineUnwrapped, 7, 1},
      {"wider", 140, CursorKeeping::OnItsCell, 2, 2},
      {"wider, moved down", 140, CursorKeeping::LineUnwrapped, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_above_cursor(kBox, kCaret, c.columns, c.keeping), c.above_cursor) << c.name;
    EXPECT_EQ(rows_to_last_row(kBox, kCaret, c.columns, c.keeping), c.to_last_row) << c.name;
  }
  // A cursor past the new width lands on the row its column wraps to.
  EXPECT_EQ(rows_above_cursor(kBox, Position{70, 2}, 60, CursorKeeping::OnItsCell), 4);
  // From the last row's first cell nothing moves.
  EXPECT_EQ(rows_to_last_row(kBox, Position{0, 4}, 60, CursorKeeping::LineUnwrapped), 0);
}

TEST(ViewportReflow, TheCursorsRiseTellsTheWidthTheLastUpdateReachedTheTerminalAt) {
  struct Case {
    int grown;
    std::vector<std::uint16_t> extents;
  };
  const Case cases[] = {
      {1, kBox},                      // reflowed as drawn
      {0, {7, 60, 4, 60, 54}},        // drawn on a screen already 60 wide: cut there
      {2, {7, 100, 4, 100, 54}},      // nothing grows by two: left as drawn
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> extents = kBox;
    cut_where_reached(extents, kCaret, 60, c.grown);
    EXPECT_EQ(extents, c.extents) << c.grown;
  }
  std::vector<std::uint16_t> thirds = kBox;
  cut_where_reached(thirds, kCaret, 34, 2);
  // The lower rule and the footer one row more each: cut at the widest width that does that.
  EXPECT_EQ(thirds, (std::vector<std::uint16_t>{7, 68, 4, 68, 54}));
}

// Measured on xterm.js: which line a narrowing leaves on its one row.
TEST(ViewportReflow, TheLineXtermJsLeavesUnwrappedIsTheOneAtTheCursorsRowPlusTheGrowthBelow) {
  struct Case {
    std::vector<std::uint16_t> extents;
    Position cursor;
    std::uint16_t columns;
    std::optional<std::uint16_t> row;
  };
  const Case cases[] = {
      // The footer's extra row puts the cursor's row on the lower rule.
      {{100, 2, 100, 75}, {2, 1}, 50, 2},
      // Every rule below the input row moves it past the lines above.
      {{7, 100, 4, 100, 6}, {4, 2}, 60, std::nullopt},
      {{100, 100, 2, 100, 71}, {2, 2}, 90, std::nullopt},
      // The cursor on a rule with nothing growing below it.
      {{100, 2, 100, 6}, {0, 2}, 50, 2},
      {{100, 2, 100, 6}, {0, 2}, 140, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_left_unwrapped(c.extents, c.cursor, c.columns), c.row) << c.extents.size() << "@" << c.columns;
  }
}

TEST(ViewportReflow, AHeightChangeMovesTheCursorBySoMuchOfItAsNoBlankRowsTake) {
  EXPECT_EQ(rows_shifted_by_height(30, 24, 0), -6);
  EXPECT_EQ(rows_shifted_by_height(30, 24, 4), -2);
  EXPECT_EQ(rows_shifted_by_height(30, 24, 10), 0);
  EXPECT_EQ(rows_shifted_by_height(24, 30, 0), 6);
  EXPECT_EQ(rows_shifted_by_height(24, 30, 3), 0);
  EXPECT_EQ(rows_shifted_by_height(30, 30, 0), 0);
}

}  // namespace
}  // namespace zarn::platform::terminal::reflow
