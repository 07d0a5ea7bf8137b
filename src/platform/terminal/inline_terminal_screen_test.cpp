#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/inline_terminal.hpp"
#include "platform/terminal/inline_terminal_test_support.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"
#include "platform/terminal/screen_model_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

StyledLine part(std::string text, bool open, bool continuation) {
  StyledLine line;
  line.push(std::move(text));
  line.open = open;
  line.continuation = continuation;
  return line;
}

StyledLine plain(std::string text) { return part(std::move(text), false, false); }

// A terminal of 10 columns and 12 rows, a two-row viewport ("> in", "--") under what is inserted,
// everything written fed to a screen model.
struct Session {
  RecordingBackend backend;
  ScreenModel screen{10, 12};
  InlineTerminal terminal;

  explicit Session(Position cursor = {0, 0}) : terminal(create(backend, cursor)) {
    InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
    screen.feed("\x1b[" + std::to_string(cursor.y + 1) + ";1H");
    EXPECT_TRUE(terminal.set_viewport_height(2));
    draw();
  }

  static InlineTerminal create(RecordingBackend& backend, Position cursor) {
    backend.size = ScreenSize{10, 12};
    backend.cursor = cursor;
    auto made = InlineTerminal::create(std::make_unique<ForwardingBackend>(backend));
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
  }

  void draw() {
    EXPECT_TRUE(terminal.draw_frame([](Frame& frame) {
      frame.buffer.set_string(0, frame.area.y, "> in", {});
      frame.buffer.set_string(0, frame.area.y + 1, "--", {});
    }));
    pump();
  }

  void insert(std::vector<StyledLine> lines) {
    EXPECT_TRUE(terminal.insert_history_lines(std::move(lines)));
    pump();
  }

  void pump() { screen.feed(backend.take()); }

  // The screen's width changed: the terminal's rewrapping does not matter, as the settled frame
  // clears the screen and the scrollback and prints the transcript again.
  void resize(std::uint16_t columns) {
    backend.size = ScreenSize{columns, 12};
    screen = ScreenModel(columns, 12);
    draw();
  }
};

std::vector<std::string> with_viewport(std::vector<std::string> lines) {
  lines.push_back("> in");
  lines.push_back("--");
  return lines;
}

// A line handed out in parts reads as the line inserted whole: each part goes on where the one
// before it ended, on the rows the whole would take, the viewport right below it, whether a part
// ends inside a row, at a row's end or the screen scrolls under it.
TEST(InlineTerminalOpenLine, PartsOfALineMakeTheLineInsertedWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"inside a row", {"aaaaaaa", "bbbbbbbbbbbbb", "cc"}},
      {"a row's end", {"aaaaaaaaaa", "bbbbb"}},
      {"a row's end, then again", {"aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbb", "c"}},
      {"an empty part", {"aaa", "", "bbb"}},
      {"past the screen's bottom", {std::string(64, 'a'), std::string(57, 'b'), std::string(23, 'c')}},
  };
  for (const Case& c : cases) {
    Session whole;
    whole.insert({plain("before")});
    std::string joined;
    for (const std::string& text : c.parts) joined += text;
    whole.insert({plain(joined), plain("after")});

    Session parted;
    parted.insert({plain("before")});
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      parted.insert({part(c.parts[i], i + 1 < c.parts.size(), i > 0)});
      parted.draw();
    }
    parted.insert({plain("after")});

    std::vector<std::string> rows_whole;
    std::vector<std::string> rows_parted;
    for (std::size_t row = 0; row < 12; ++row) {
      rows_whole.push_back(whole.screen.row(row));
      rows_parted.push_back(parted.screen.row(row));
    }
    EXPECT_EQ(rows_parted, rows_whole) << c.name;
    EXPECT_EQ(parted.terminal.viewport_area(), whole.terminal.viewport_area()) << c.name;
    // Soft-wrapped as one line, as a terminal copies it.
    EXPECT_EQ(parted.screen.lines(), with_viewport({"before", joined, "after"})) << c.name;
  }
}

// Anything else inserted while a line is open ends it: the line's rest then starts a row of its
// own, and so does a continuation whose line was never left open.
TEST(InlineTerminalOpenLine, OtherLinesEndTheOpenLine) {
  Session session;
  session.insert({part("abc", true, false)});
  session.insert({plain("notice")});
  session.insert({part("def", false, true)});
  session.insert({part("ghi", false, true)});
  EXPECT_EQ(session.screen.lines(), with_viewport({"abc", "notice", "def", "ghi"}));

  Session laid_out;
  laid_out.insert({part("abc", true, false)});
  ASSERT_TRUE(laid_out.terminal.insert_before([](std::uint16_t) { return std::vector{plain("box")}; }));
  laid_out.pump();
  laid_out.insert({part("def", false, true)});
  EXPECT_EQ(laid_out.screen.lines(), with_viewport({"abc", "box", "def"}));
}

// Parts that come in one insert are written as one line too.
TEST(InlineTerminalOpenLine, PartsInOneInsertAreOneLine) {
  Session session;
  session.insert({plain("x"), part("abcdefgh", true, false), part("ijklmnop", false, true), plain("y")});
  EXPECT_EQ(session.screen.lines(), with_viewport({"x", "abcdefghijklmnop", "y"}));
}

// A viewport that shrinks before rows are inserted goes down with them: the cursor of the
// taller frame before, below the new height, is not put back, which would scroll the screen.
TEST(InlineTerminalScreen, AViewportShrunkBeforeAnInsertStaysUnderTheRows) {
  Session session(Position{0, 11});
  ASSERT_TRUE(session.terminal.set_viewport_height(6));
  ASSERT_TRUE(session.terminal.draw_frame([](Frame& frame) {
    for (std::uint16_t row = 0; row < 6; ++row) frame.buffer.set_string(0, frame.area.y + row, "tail", {});
    frame.set_cursor({0, static_cast<std::uint16_t>(frame.area.y + 5)});
  }));
  session.pump();
  ASSERT_TRUE(session.terminal.set_viewport_height(2));
  session.insert({plain("one"), plain("two")});
  session.draw();
  EXPECT_EQ(session.terminal.viewport_area().y, 8);
  std::vector<std::string> rows;
  for (std::size_t row = 6; row < 12; ++row) rows.push_back(session.screen.row(row));
  EXPECT_EQ(rows, (std::vector<std::string>{"one", "two", "> in", "--", "", ""}));
}

}  // namespace
}  // namespace zarn::platform::terminal
