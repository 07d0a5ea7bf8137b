/*
 * Checks the viewport pieces in two ways: status lines are built and read as spans, while the
 * pending queue, input box and popup are drawn into small buffers and read back by row and cell.
 * Times, widths and cursor positions are chosen at the edges where the output changes. The buffers
 * are made just large enough to force cutting or scrolling, so changing a size changes the
 * expected text as well.
 */
#include "tui/render/viewport.hpp"

#include <gtest/gtest.h>

#include "tui/render/viewport_test_support.hpp"

namespace zarn::tui::render {
namespace {

using namespace std::chrono_literals;

std::string row_text(const Buffer& buffer, std::uint16_t y) { return buffer.row_text(y); }

TEST(StatusLine, ElapsedTexts) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::string_view text;
  };
  // The pairs sit on both sides of a change of unit: 59.9s is cut to 59, 60s brings in minutes,
  // and 3600s drops the seconds. A negative time reads as zero.
  const Case cases[] = {{59'900ms, "59s"}, {60s, "1m 00s"}, {75s, "1m 15s"}, {3599s, "59m 59s"},
                        {3600s, "1h 00m"}, {3725s, "1h 02m"}, {-5s, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(elapsed_text(c.elapsed), c.text);
}

TEST(StatusLine, TheDotBlinksEverySixHundredMilliseconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    std::string_view dot;
  };
  // The times fall into phases 0, 1 and 2 of 600ms, so the dot is filled, hollow and filled again.
  for (const Case& c : {Case{500ms, "●"}, Case{700ms, "◦"}, Case{1300ms, "●"}}) {
    const StyledLine line = status_line({.elapsed = c.elapsed, .display_name = "Alice", .color_name = "cyan",
                                         .retry_status = std::nullopt});
    EXPECT_EQ(line.spans[1].content, c.dot) << c.elapsed.count();
  }
}

TEST(StatusLine, ReadsAsTheExampleWithTheBandAtOneSecond) {
  const StyledLine line =
      status_line({.elapsed = 1s, .display_name = "Alice", .color_name = "cyan", .retry_status = std::nullopt});
  // One second is in blink phase 1, hence the hollow dot; twelve seconds is phase 20, even, hence
  // the filled one.
  EXPECT_EQ(line.text(), "  ◦ Alice Working  (1s · ESC to interrupt)");
  EXPECT_EQ(status_line({.elapsed = 12s, .display_name = "Alice", .color_name = "cyan", .retry_status = std::nullopt})
                .text(),
            "  ● Alice Working  (12s · ESC to interrupt)");
  // Label characters start at span 3; the centre lies at 16.5, so 2..11 are inside the band.
  std::string bold;
  // The label "Alice Working" has 13 characters. With the margin of 10, character i lies |i - 6.5|
  // from the centre, so 5 to 8 are within 1.5 and bold, while 4 and 9 at 2.5 are past the bold
  // limit of about 2.18.
  for (std::size_t i = 0; i < 13; ++i) {
    const Modifiers modifier = line.spans[3 + i].style.add_modifier;
    EXPECT_EQ(line.spans[3 + i].style.fg, TermColor::Cyan);
    if (i < 2 || i > 11) {
      EXPECT_EQ(modifier, Modifiers::DIM) << i;
    }
    if (modifier == Modifiers::BOLD) bold += std::to_string(i);
  }
  EXPECT_EQ(bold, "5678");

  // Without a display name the label begins with "Agent", the retry text takes the place of
  // "Working", and a missing colour gives white.
  const StyledLine nameless = status_line({.elapsed = 12s, .display_name = std::nullopt, .color_name = std::nullopt,
                                           .retry_status = "Retrying (1/3, overloaded, 2s)..."});
  EXPECT_EQ(nameless.text(), "  ● Agent Retrying (1/3, overloaded, 2s)...  (12s · ESC to interrupt)");
  EXPECT_EQ(nameless.spans[1].style.fg, TermColor::White);
}

// With no agent running, the line names what the session waits for and how to stop it.
TEST(StatusLine, AWaitStandsInForTheAgent) {
  const struct {
    const char* waiting_for;
    const char* text;
  } cases[] = {
      {"Running `sleep 40`", "  ● Running `sleep 40`  (12s · Esc to stop)"},
      {"Compacting with alice", "  ● Compacting with alice  (12s · Esc to stop)"},
  };
  for (const auto& c : cases) {
    // A display name is passed on purpose: it must not appear while the session waits.
    EXPECT_EQ(status_line({.elapsed = 12s, .display_name = "Alice", .color_name = std::nullopt, .retry_status = std::nullopt,
                           .waiting_for = c.waiting_for}).text(), c.text);
  }
}

TEST(PendingQueue, TitleDashesAndCutLines) {
  std::vector<config::AgentConfig> agents(2);
  agents[0].name = "alice";
  agents[0].color = "green";
  agents[1].name = "bob";
  agents[1].color = "red";
  const std::vector<std::string> order{"alice", "bob"};
  struct Case {
    std::uint16_t width;
    std::vector<std::string> messages;
    std::vector<std::string> rows;
  };
  // The queue draws a dot for each target, so "@all" gets two, while a message mixing "@" and "#"
  // gets neither a dot nor the space after it. Text after a line break is replaced by an ellipsis
  // although the first line would fit. An empty first entry leaves the heading unchecked.
  const Case cases[] = {
      {40, {"@alice hi"}, {"┄┄┄┄┄┄┄┄┄┄┄┄┄ Pending (1) ┄┄┄┄┄┄┄┄┄┄┄┄┄┄", "⏳ ● @alice hi"}},
      {80, {"@all x"}, {std::string(20 * 3, ' '), "⏳ ●● @all x"}},
      {40, {"@bob first\nsecond"}, {"", "⏳ ● @bob first…"}},
      {14, {"@alice a long line"}, {"", "⏳ ● @alice a…"}},
      {40, {"@alice #bob mixed"}, {"", "⏳ @alice #bob mixed"}},
  };
  for (const auto& c : cases) {
    // Two rows hold the heading and exactly one message.
    Buffer buffer(Rect{0, 0, c.width, 2});
    draw_pending_queue(buffer, {.messages = c.messages, .agent_configs = agents, .reply_order = order, .available = order},
                       Rect{0, 0, c.width, 2});
    // At 80 columns 67 are free, and the halves of 33 and 34 are both capped at 20 dashes, so the
    // heading ends before the right edge.
    if (c.width == 80) {
      EXPECT_EQ(row_text(buffer, 0), "┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄ Pending (1) ┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄┄");
    } else if (!c.rows[0].empty()) {
      EXPECT_EQ(row_text(buffer, 0), c.rows[0]);
    }
    EXPECT_EQ(row_text(buffer, 1), c.rows[1]) << c.messages[0];
  }
}

TEST(InputBox, ScrollsOnlyToKeepTheCursorRowVisible) {
  const std::string text = "r0 r1 r2 r3 r4 r5 r6 r7 r8 r9";
  // Each "rN " fills the three text columns, which gives one row per number. The buffer is two
  // columns wider to hold the marker.
  const auto rows = wrap_input(text, 3);
  ASSERT_EQ(rows.size(), 10u);
  struct Case {
    std::size_t cursor_row;
    std::string first_row;
    std::uint16_t cursor_y;
  };
  // Row 9 in a height of 3 scrolls the list to start at row 7 and puts the cursor at y 2. Row 1
  // already fits, so nothing scrolls.
  for (const Case& c : {Case{9, "r7", 2}, Case{1, "r0", 1}}) {
    Buffer buffer(Rect{0, 0, 5, 3});
    const auto cursor = draw_input_box(buffer, {.text = text, .cursor = rows[c.cursor_row].start, .rows = rows, .elements = {}},
                                       Rect{0, 0, 5, 3});
    EXPECT_EQ(row_text(buffer, 0), "› " + c.first_row);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(*cursor, (Position{2, c.cursor_y}));
  }
}

TEST(InputBox, ElementsAreCyanAndTheCursorFollowsWideText) {
  const std::string text = "日本 @alice";
  const auto rows = wrap_input(text, 20);
  Buffer buffer(Rect{0, 0, 22, 1});
  // The offsets are bytes: two characters of three bytes each and a space come before the "@" at
  // 7, and the six bytes of the mention end at 13.
  const TextElement mention{.start = 7, .end = 13};
  const auto cursor =
      draw_input_box(buffer, {.text = text, .cursor = text.size(), .rows = rows, .elements = {&mention, 1}}, Rect{0, 0, 22, 1});
  ASSERT_TRUE(cursor);
  // Marker, two wide characters, space and mention, in columns. The mention therefore starts at
  // column 7, which happens to equal its byte offset.
  EXPECT_EQ(cursor->x, 2 + 4 + 1 + 6);
  EXPECT_EQ(buffer.at(7, 0).symbol, "@");
  EXPECT_EQ(buffer.at(7, 0).fg, TermColor::Cyan);
  EXPECT_EQ(buffer.at(2, 0).fg, TermColor::Reset);
  EXPECT_EQ(buffer.at(0, 0).fg, TermColor::Green);
}

TEST(CompletionPopup, KeepsTheSelectionVisibleAsTheLastRow) {
  std::vector<PopupItem> items;
  for (int i = 0; i < 12; ++i) items.push_back({"/cmd" + std::to_string(i), "does " + std::to_string(i)});
  Buffer buffer(Rect{0, 0, 40, 8});
  // Item 10 of 12 with 8 rows shows items 3 to 10. Column 14 is where descriptions begin, after
  // the two columns of the marker and the name padded to 12; it is cyan on the chosen row and dark
  // gray on the others.
  draw_completion_popup(buffer, items, 10, Rect{0, 0, 40, 8});
  EXPECT_EQ(row_text(buffer, 0), "  /cmd3       does 3");
  EXPECT_EQ(row_text(buffer, 7), "▸ /cmd10      does 10");
  EXPECT_EQ(buffer.at(0, 7).fg, TermColor::Cyan);
  EXPECT_EQ(buffer.at(14, 7).fg, TermColor::Cyan);
  EXPECT_EQ(buffer.at(14, 0).fg, TermColor::DarkGray);
}

}  // namespace
}  // namespace zarn::tui::render
