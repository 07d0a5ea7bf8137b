#include "platform/terminal/top_down_reflow.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zarn::platform::terminal::reflow {
namespace {

// Screens measured on kitty: R is a rule as wide as the screen, I an input row of 7 columns,
// B a blank row.
struct Case {
  const char* name;
  std::vector<std::uint16_t> extents;
  Position cursor;
  int rows_above;
  int rows_above_after;
  std::uint16_t old_columns;
  ScreenSize size;
  std::optional<RewrappedViewport> expected;
};

TEST(TopDownReflow, CarriesTheCursorAsKittyDoes) {
  const Case cases[] = {
      {"on a cell, one column right, caught again by the next row's old number", {80, 7, 7, 0}, {1, 1}, 0, 0, 80,
       {76, 24}, RewrappedViewport{{3, 3}, 0}},
      {"caught by no later row", {80, 7, 7, 0}, {1, 2}, 0, 0, 80, {76, 24}, RewrappedViewport{{2, 3}, 0}},
      {"on a rule's cell, caught twice", {80, 80, 7, 7, 0}, {5, 1}, 0, 0, 80, {30, 24},
       RewrappedViewport{{7, 7}, 0}},
      {"in column 0 it stays there; a blank row does not move it", {80, 7, 7, 0}, {0, 2}, 0, 0, 80, {76, 24},
       RewrappedViewport{{0, 3}, 0}},
      {"below the content: the row after it", {80, 7, 7, 0}, {0, 3}, 0, 0, 80, {76, 24},
       RewrappedViewport{{0, 4}, 0}},
      // The input box under eight rows that kept their rows: past the input row's text, then
      // caught by the lower rule and the footer.
      {"the input box under a banner", {7, 100, 4, 100, 6}, {4, 2}, 8, 8, 100, {96, 30},
       RewrappedViewport{{6, 14}, 8}},
      {"the rows above grown push the viewport down", {7, 100, 4, 100, 6}, {4, 2}, 8, 9, 100, {96, 30},
       RewrappedViewport{{5, 15}, 9}},
      // The screen overflows: rows go into the scrollback, the cursor's row is not moved up.
      {"a full screen pushes its top out", {80, 7, 7, 0}, {0, 3}, 21, 21, 80, {76, 24},
       RewrappedViewport{{0, 23}, 19}},
      {"a viewport without content tells nothing", {0, 0}, {0, 1}, 3, 3, 80, {76, 24}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rewrap_from_the_top(c.extents, c.cursor, c.rows_above, c.rows_above_after, c.old_columns, c.size),
              c.expected);
  }
}

}  // namespace
}  // namespace zarn::platform::terminal::reflow
