#include "platform/terminal/inline_terminal.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/inline_terminal_test_support.hpp"
#include "platform/terminal/recording_backend_test_support.hpp"
#include "platform/terminal/styled_line_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

// A terminal that says it is of `kind`: tmux tells of sizes late; the others at once.
InlineTerminal make_terminal(RecordingBackend& backend, TerminalKind kind = TerminalKind::Kitty,
                             const platform::runtime::Clock& clock = platform::runtime::system_clock()) {
  backend.identity = identity_of(kind);
  auto terminal = InlineTerminal::create(std::make_unique<ForwardingBackend>(backend), clock);
  EXPECT_TRUE(terminal.has_value());
  return std::move(*terminal);
}

std::string update(std::string body) { return "\x1b[?2026h" + body + "\x1b[?2026l"; }

bool clears_the_history(const std::string& bytes) {
  return bytes.find("\x1b[3J") != std::string::npos || bytes.find("\x1b[2J") != std::string::npos;
}

StyledLine plain(std::string text) {
  StyledLine line;
  line.push(std::move(text));
  return line;
}

// What ends a line that left a colour or an attribute set.
const std::string kLineEnd = "\x1b[0m";
// The questions before whatever erases the viewport or pushes rows into the scrollback: where the
// cursor is, then the screen's size as the far corner's position.
const std::string kLocate = "\x1b[6n\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8";

TEST(InlineTerminal, ThreeLinesAtTheTopOfFortyRowsPushTheViewportDown) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  backend.cursor = Position{0, 0};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();

  ASSERT_TRUE(terminal.insert_history_lines({plain("a"), plain("b"), plain("c")}));

  // Nothing is asked: the cursor goes to the viewport's corner, the lines go where the erased
  // viewport began, and it follows them, to rest on the first cell of its last row.
  EXPECT_EQ(backend.take(), update("\r\x1b[Ja\r\nb\r\nc\r\n\x1b[3B\r"));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 3, 80, 4}));
  EXPECT_EQ(InlineTerminalProbe::last_known_cursor_pos(terminal), (Position{0, 6}));
}

// A wiped screen starts over at the top: the next lines go there and push the viewport down.
// What the screen showed goes into the scrollback first, pushed there by line feeds on the bottom
// row as every terminal keeps them; an erase of the screen would lose it in most terminals. The
// viewport is erased row by row before that: tmux keeps a screen erased whole in its scrollback.
TEST(InlineTerminal, AWipedScreenStartsAtTheTop) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  backend.cursor = Position{0, 30};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();

  ASSERT_TRUE(terminal.wipe_screen());
  const std::string wiped = backend.take();
  // Asked first whether the screen reflowed; then the viewport's four rows erased, down to the
  // bottom row, 30 rows pushed up, then home.
  EXPECT_EQ(wiped, kLocate + update("\r\x1b[2K\n\r\x1b[2K\n\r\x1b[2K\n\r\x1b[2K\n\n\n\n\n\n\r" + std::string(30, '\n') +
                          "\x1b[1;1H"));
  EXPECT_FALSE(clears_the_history(wiped));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 80, 0}));
  backend.cursor = Position{0, 0};
  ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
  backend.cursor = Position{0, 1};
  ASSERT_TRUE(terminal.set_viewport_height(4));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 1, 80, 4}));
}

// tmux reflowed to 60 columns and has not told the system yet: the wipe finds the viewport from
// the answer (the rules grown to two rows each, the cursor on its cell) instead of erasing rows
// at 80 columns, and the system's 80 columns told meanwhile start no resize back.
// tmux, 80x30: a box of two rules around "> hi" on rows 26 to 28, the cursor after "> hi".
InlineTerminal tmux_box_at_80(RecordingBackend& backend) {
  backend.size = ScreenSize{80, 30};
  backend.cursor = Position{0, 26};
  auto terminal = make_terminal(backend, TerminalKind::Tmux);
  EXPECT_TRUE(terminal.set_viewport_height(4));
  EXPECT_TRUE(terminal.draw_frame([](Frame& frame) {
    const Rect& area = frame.area;
    frame.buffer.set_string(area.x, area.y, std::string(80, '-'), TextStyle{});
    frame.buffer.set_string(area.x, static_cast<std::uint16_t>(area.y + 1), "> hi", TextStyle{});
    frame.buffer.set_string(area.x, static_cast<std::uint16_t>(area.y + 2), std::string(80, '-'), TextStyle{});
    frame.set_cursor({4, static_cast<std::uint16_t>(area.y + 1)});
  }));
  backend.take();
  return terminal;
}

TEST(InlineTerminal, AWipeAfterAReflowNotYetToldErasesTheReflowedRows) {
  RecordingBackend backend;
  auto terminal = tmux_box_at_80(backend);
  // tmux holds the bottom: rows 24 to 29 now, the input row on 26 under the upper rule's two.
  backend.located = {ScreenState{{4, 26}, {60, 30}}};
  const int asked_before = backend.cursor_queries;

  ASSERT_TRUE(terminal.wipe_screen());
  const std::string wiped = backend.take();
  // The one answer both tells of the reflow and settles it: no cursor moved in between.
  EXPECT_EQ(backend.cursor_queries, asked_before + 1);
  EXPECT_NE(wiped.find("\x1b[2A\r\x1b[J"), std::string::npos) << ::testing::PrintToString(wiped);
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{60, 30}));
  EXPECT_FALSE(terminal.settles_at().has_value());
  ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
  EXPECT_FALSE(terminal.settles_at().has_value());
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{60, 30}));
}

// tmux reflowed to 60 columns after the wipe's question said 80 and before its erase, which
// went up one row from the input row (into the upper rule's second row) and down four: asked
// again, it erases from the rule's first row before the screen goes into the scrollback.
TEST(InlineTerminal, AWipeReflowedBetweenItsQuestionAndItsEraseErasesAgain) {
  RecordingBackend backend;
  auto terminal = tmux_box_at_80(backend);
  backend.located = {ScreenState{{4, 27}, {80, 30}}, ScreenState{{0, 28}, {60, 30}}};
  const int asked_before = backend.cursor_queries;

  ASSERT_TRUE(terminal.wipe_screen());
  const std::string wiped = backend.take();
  EXPECT_EQ(backend.cursor_queries, asked_before + 2) << ::testing::PrintToString(wiped);
  const auto again = wiped.find(kLocate, wiped.find(kLocate) + 1);
  ASSERT_NE(again, std::string::npos) << ::testing::PrintToString(wiped);
  const auto erased = wiped.find("\x1b[4A\r\x1b[J", again);
  EXPECT_NE(erased, std::string::npos) << ::testing::PrintToString(wiped);
  EXPECT_LT(erased, wiped.find(std::string(20, '\n'), again));
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{60, 30}));
  EXPECT_FALSE(terminal.settles_at().has_value());
}

// The line scrolls the screen up where the viewport was; line feeds down to the viewport's last
// row scroll it once more, so that the viewport stays on the bottom rows.
TEST(InlineTerminal, LinesAboveAViewportOnTheBottomRowsScrollTheScreen) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  backend.cursor = Position{0, 39};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();
  backend.cursor = Position{0, 36};

  ASSERT_TRUE(terminal.insert_history_lines({plain("x")}));

  EXPECT_EQ(backend.take(), update("\r\x1b[Jx\r\n\n\n\n\r\x1b[3A\r\x1b[3B\r"));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 36, 80, 4}));
}

TEST(InlineTerminal, NoLinesWriteNothing) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  backend.take();
  ASSERT_TRUE(terminal.insert_history_lines({}));
  EXPECT_TRUE(backend.writes.empty());
}

TEST(InlineTerminal, FirstHeightPlacesTheViewportFromTheCursorRow) {
  struct Case {
    std::uint16_t cursor_row;
    std::string bytes;
    std::uint16_t top;
  };
  const Case cases[] = {
      {29, "\n\n\n\r\x1b[3A\r\x1b[J", 26},
      {5, "\x1b[J", 5},
  };
  for (const auto& c : cases) {
    RecordingBackend backend;
    backend.size = ScreenSize{80, 30};
    backend.cursor = Position{0, c.cursor_row};
    auto terminal = make_terminal(backend);
    ASSERT_TRUE(terminal.set_viewport_height(4));
    // The one question of the session's start, then the viewport.
    EXPECT_EQ(backend.take(), kLocate + update("\x1b[?25l\r" + c.bytes)) << "cursor row " << c.cursor_row;
    EXPECT_EQ(terminal.viewport_area(), (Rect{0, c.top, 80, 4})) << "cursor row " << c.cursor_row;
  }
}

TEST(InlineTerminal, HeightIsCappedByTheScreen) {
  struct Case {
    std::uint16_t rows;
    std::uint16_t requested;
    std::uint16_t height;
  };
  const Case cases[] = {
      {40, 30, 20}, {9, 6, 4}, {20, 3, 3}, {10, 100, 5}, {3, 4, 3},
  };
  for (const auto& c : cases) {
    RecordingBackend backend;
    backend.size = ScreenSize{80, c.rows};
    auto terminal = make_terminal(backend);
    ASSERT_TRUE(terminal.set_viewport_height(c.requested));
    EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 80, c.height}))
        << c.rows << " rows, " << c.requested << " requested";
  }
}

TEST(InlineTerminal, UnchangedHeightWritesNothing) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();
  ASSERT_TRUE(terminal.set_viewport_height(4));
  EXPECT_TRUE(backend.writes.empty());
}

TEST(HistoryLine, StylesAreWrittenOnlyWhenTheyChange) {
  struct Case {
    const char* name;
    StyledLine line;
    std::string bytes;
  };
  const TextStyle red = TextStyle{}.with_fg(TermColor::Red);
  const Case cases[] = {
      {"unstyled", plain("a"), "a"},
      {"background only changes",
       StyledLine({{"a", red}, {"b", with_bg(red, TermColor::Blue)}, {"c", {}}}),
       "\x1b[38;5;1ma\x1b[48;5;4mb\x1b[39;49mc"},
      {"only removed modifiers", StyledLine({{"a", TextStyle{}.remove(Modifiers::BOLD)}}), "a"},
      {"line colour as fallback", StyledLine({{"a", {}}}, with_bg({}, TermColor::rgb(1, 2, 3))),
       "\x1b[48;2;1;2;3ma" + kLineEnd},
      {"attributes", StyledLine({{"a", TextStyle{}.add(Modifiers::BOLD | Modifiers::REVERSED | Modifiers::HIDDEN)}}),
       "\x1b[1m\x1b[7ma" + kLineEnd},
      // Added attributes keep the colour; one taken away resets everything, colour too.
      {"attributes added then taken away",
       StyledLine({{"a", red}, {"b", red.add(Modifiers::BOLD)}, {"c", red.add(Modifiers::BOLD | Modifiers::ITALIC)},
                   {"d", red.add(Modifiers::ITALIC)}, {"e", {}}}),
       "\x1b[38;5;1ma\x1b[1mb\x1b[3mc\x1b[0m\x1b[3m\x1b[38;5;1md\x1b[0me"},
      {"escape sequences in the text",
       plain("\x1b]52;c;eA==\x07\x1b[2J\x9b" "1m\r"),
       "\xef\xbf\xbd" "1m "},
  };
  for (const auto& c : cases) {
    std::string out;
    append_history_line(out, c.line);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
}

// A line of megabytes goes out a piece at a time while it is written, the pieces making up the
// one update a short line makes, markers and all; a write that fails ends it with the error.
TEST(InlineTerminal, ALineOfMegabytesGoesOutInPiecesOfOneUpdate) {
  StyledLine line;
  const TextStyle cyan = TextStyle{}.with_fg(TermColor::Cyan);
  for (int i = 0; i < 200'000; ++i) line.push(i % 2 == 0 ? std::string("plain words and more ") : std::string("`code`"), i % 2 == 0 ? TextStyle{} : cyan);
  std::string history;
  append_history_line(history, line);
  ASSERT_GT(history.size(), 3 * kHistoryPieceBytes);

  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();
  ASSERT_TRUE(terminal.insert_history_lines({line}));
  ASSERT_GE(backend.writes.size(), 3u);
  for (const std::string& piece : backend.writes) EXPECT_LE(piece.size(), kHistoryPieceBytes + 64 * 1024);
  const std::string update = backend.take();
  EXPECT_TRUE(update.starts_with(escapes::kBeginSynchronized));
  EXPECT_TRUE(update.ends_with(escapes::kEndSynchronized));
  EXPECT_EQ(update.find(escapes::kBeginSynchronized, 1), std::string::npos);
  EXPECT_NE(update.find(history + "\r\n"), std::string::npos) << "the line whole and in order";

  backend.write_error = TerminalError("gone", EIO);
  EXPECT_FALSE(terminal.insert_history_lines({line}).has_value());
}

// Everything from the start of the text to the end of the line is the sanitised span.
TEST(InlineTerminal, SpanTextCarriesNoControlOfItsOwn) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();
  ASSERT_TRUE(terminal.insert_history_lines({plain("<\x1b]52;c;eA==\x07\x1b[2J\x9b" "1m\r\xc2\x9b" "2J>")}));
  const std::string written = backend.take();
  const std::size_t start = written.find('<');
  const std::size_t end = written.find('>');
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string text = written.substr(start, end - start + 1);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(text, "<\xef\xbf\xbd" "1m >");
}

TEST(InlineTerminal, CellSymbolsCarryNoControlOfTheirOwn) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) {
    frame.buffer.set_string(0, 0, "\x1b]52;c;eA==\x07\x1b[2J", {});
    frame.buffer.at(1, 0).symbol = "\x1b[2J";
    frame.buffer.at(2, 0).symbol = "\r";
  }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[2G  \x1b[?7h\r"));
}

TEST(InlineTerminal, BackgroundOnlyChangeWritesOneSgr) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  backend.take();
  const TextStyle red = TextStyle{}.with_fg(TermColor::Red);
  ASSERT_TRUE(terminal.draw_frame([&](Frame& frame) {
    frame.buffer.set_string(0, 0, "a", red);
    frame.buffer.set_string(1, 0, "b", with_bg(red, TermColor::Blue));
  }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[38;5;1;49ma\x1b[38;5;1;48;5;4mb\x1b[0m\x1b[?7h\r"));
}

TEST(InlineTerminal, HiddenCursorIsNotHiddenAgain) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.set_cursor({0, 0}); }));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 0, "a", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?25l\x1b[?7la\x1b[?7h\r"));
  EXPECT_TRUE(InlineTerminalProbe::hidden_cursor(terminal));
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 0, "b", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?7lb\x1b[?7h\r"));
}

TEST(InlineTerminal, OneChangedCellWritesOneCell) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(2));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 1, "abc", {}); }));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 1, "axc", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[2Gx\x1b[?7h\r"));
  // Without a cursor of the frame's, it rests on the first cell of the viewport's last row.
  EXPECT_EQ(InlineTerminalProbe::last_known_cursor_pos(terminal), (Position{0, 1}));
}

TEST(InlineTerminal, CursorPositionShowsTheCursor) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.set_cursor({3, 0}); }));
  EXPECT_EQ(backend.take(), update("\x1b[4G\x1b[?25h"));
  EXPECT_FALSE(InlineTerminalProbe::hidden_cursor(terminal));
}

TEST(InlineTerminal, EndOfLifeShowsAHiddenCursor) {
  RecordingBackend backend;
  {
    auto terminal = make_terminal(backend);
    ASSERT_TRUE(terminal.set_viewport_height(1));
    ASSERT_TRUE(terminal.draw_frame([](Frame&) {}));
    backend.take();
  }
  EXPECT_EQ(backend.take(), "\x1b[?25h");
}

// A shorter screen than the viewport: the settled frame puts it on the top row, as high as the
// screen allows.
TEST(InlineTerminal, ShorterScreenPutsTheViewportAtTheTop) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  backend.cursor = Position{0, 30};
  auto terminal = make_terminal(backend);
  InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(8));
  backend.size = ScreenSize{60, 5};
  ASSERT_TRUE(terminal.draw_frame([](Frame&) {}));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 60, 4}));
}

// The viewport as the session draws it: a short status row, a rule, the input row with the cursor
// after "> hi", a rule and a footer.
void draw_input_box(InlineTerminal& terminal, std::optional<ScreenSize> size = std::nullopt,
                    std::string_view status = "Working") {
  ASSERT_TRUE(terminal.draw_frame([status](Frame& frame) {
    const Rect area = frame.area;
    const std::string rule(area.width, '-');
    frame.buffer.set_string(0, area.y, std::string(status), {});
    frame.buffer.set_string(0, area.y + 1, rule, {});
    frame.buffer.set_string(0, area.y + 2, "> hi", {});
    frame.buffer.set_string(0, area.y + 3, rule, {});
    frame.buffer.set_string(0, area.y + 4, "footer", {});
    frame.set_cursor({4, static_cast<std::uint16_t>(area.y + 2)});
  }, size));
}

// The input box drawn by a frame of a viewport whose top is `top`, from a cursor at `from`.
// Down a row by CUD where the cursor's place is known, by a line feed where it is not.
std::string input_box_bytes(std::uint16_t width, std::string_view from, bool place_known = true) {
  const std::string rule(width, '-');
  const std::string down = place_known ? "\x1b[1B\r" : "\n\r";
  return std::string(from) + "\x1b[?7lWorking" + down + rule + down + ">\x1b[3Ghi" + down + rule + down +
         "footer\x1b[?7h\x1b[2A\x1b[5G\x1b[?25h";
}

// A five-row viewport on the bottom rows of a screen of `size`, drawn once; resizes settle at once.
InlineTerminal bottom_viewport(RecordingBackend& backend, ScreenSize size, TerminalKind kind = TerminalKind::Kitty) {
  backend.size = size;
  backend.cursor = Position{0, static_cast<std::uint16_t>(size.height - 1)};
  auto terminal = make_terminal(backend, kind);
  InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
  EXPECT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);
  backend.take();
  return terminal;
}

// What the settling update writes before the box is drawn again: the cursor hidden, up to the
// viewport's top as the terminal left it, and everything from there down erased.
std::string erased_from(int rows_up) {
  return "\x1b[?25l" + (rows_up > 0 ? "\x1b[" + std::to_string(rows_up) + "A" : std::string()) + "\r\x1b[J";
}


// A narrower screen rewrapped the box's rules into two rows each; a terminal that keeps the
// cursor on its cell holds the screen's bottom, so the cursor rose by the row the lower rule grew.
// The one question of the resize finds it there, and only the box is erased and drawn again: the
// transcript above keeps its rows, and nothing clears the scrollback.
TEST(InlineTerminal, SettledWidthChangeErasesOnlyTheReflowedViewport) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30}, TerminalKind::Tmux);
  ASSERT_TRUE(terminal.insert_history_lines({plain("a"), plain("b")}));
  draw_input_box(terminal);
  backend.take();
  backend.size = ScreenSize{60, 30};
  backend.located = {{{4, 26}, {60, 30}}};
  const int asked = backend.cursor_queries;

  ASSERT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);

  EXPECT_EQ(backend.cursor_queries, asked + 1);
  // Working, then the upper rule's two rows, are above the cursor.
  EXPECT_EQ(backend.take(), kLocate + update(erased_from(3) + input_box_bytes(60, "")));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 23, 60, 5}));
}

// kitty rewrapped its screen for 90 columns before the program heard of it, and then reached an
// insert drawn for 100: the insert's check found the cursor carried to the footer's row, the
// insert moved up two rows from there and erased, and the rewrapped status row, both rows of the
// upper rule and the input row stayed above the inserted line. Once the size settles they are
// deleted, and the viewport comes up by as many rows; nothing else of the transcript goes.
TEST(InlineTerminal, RowsAnUpdateLeftBehindAfterAReflowAreDeletedOnceItSettles) {
  const std::string check = kLocate + "\x1b[c";
  struct Case {
    const char* name;
    ScreenSize checked;     // the screen the insert's check found
    std::string repair;     // written before the viewport is erased
    std::uint16_t top;
  };
  const Case cases[] = {
      // Up from the input row to the first row left, which the scrolling insert moved to row 20.
      {"reached after the rewrap", {90, 30}, "\x1b[7A\r\x1b[4M\x1b[1B", 21},
      {"reached before it", {100, 30}, "\x1b[2A", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend backend;
    backend.answers_checks = true;
    auto terminal = bottom_viewport(backend, {100, 30});
    // The box's own updates reached it at their size.
    backend.check_answers.assign(backend.open_checks.size(), ScreenState{{4, 27}, {100, 30}});
    ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
    EXPECT_EQ(backend.take().substr(0, 8 + check.size()), "\x1b[?2026h" + check);
    backend.check_answers = {{{5, 29}, c.checked}};
    backend.size = ScreenSize{90, 30};
    // Where the insert left the cursor: in the input row of the viewport it drew, its rows cut.
    backend.located = {{{4, 27}, {90, 30}}};
    draw_input_box(terminal);
    EXPECT_EQ(backend.take().substr(0, kLocate.size() + 8 + 6 + c.repair.size() + 4),
              kLocate + "\x1b[?2026h\x1b[?25l" + c.repair + "\r\x1b[J");
    EXPECT_EQ(terminal.viewport_area().y, c.top);
  }
}

// kitty rewrapped its screen for 90 columns, carrying the cursor to the footer's row, and then
// reached a frame drawn for 100 (the status row's spinner), which moved up to its cell and back
// to the input row's column: the answer at the settle fits no rewrap, and looks like an insert
// cut at the new width. The frame's check saw the cursor where the rewrap left it, which finds
// the viewport's top: the status row, both rows of each rule, the input row and the footer are
// erased, and none of them stays in the history.
TEST(InlineTerminal, AFrameReachedAfterARewrapFindsTheViewportByItsCheck) {
  RecordingBackend backend;
  backend.answers_checks = true;
  auto terminal = bottom_viewport(backend, {100, 30});
  backend.check_answers.assign(backend.open_checks.size(), ScreenState{{4, 27}, {100, 30}});
  draw_input_box(terminal, std::nullopt, "Workinh");
  backend.take();
  backend.check_answers = {{{5, 29}, {90, 30}}};
  backend.size = ScreenSize{90, 30};
  backend.located = {{{4, 29}, {90, 30}}};
  draw_input_box(terminal);
  EXPECT_EQ(backend.take().substr(0, kLocate.size() + 8 + 6 + 4 + 4), kLocate + "\x1b[?2026h\x1b[?25l\x1b[6A\r\x1b[J");
  EXPECT_EQ(terminal.viewport_area().y, 23);
}

// On a multiplexer that tells of the size late, the update just before the resize reached a
// screen that had already reflowed: its rules were cut at the new width instead of wrapped, and
// the cursor did not rise. Taller screens pull rows back from the scrollback, and that moves the
// cursor down by as much.
TEST(InlineTerminal, TheCursorsRiseTellsHowTheRowsWereReflowed) {
  struct Case {
    const char* name;
    ScreenSize size;
    std::uint16_t answered_row;
    int rows_up;
    std::uint16_t top;
  };
  const Case cases[] = {
      {"wrapped", {60, 30}, 26, 3, 23},
      {"cut", {60, 30}, 27, 2, 25},
      {"wrapped, two rows taller", {60, 32}, 28, 3, 25},
      // A change of height moves the cursor by more than its shift can tell: the rows are taken
      // as wrapped.
      {"two rows taller, not risen", {60, 32}, 29, 3, 26},
      {"wider", {140, 30}, 27, 2, 25},
  };
  for (const Case& c : cases) {
    RecordingBackend backend;
    auto terminal = bottom_viewport(backend, {100, 30}, TerminalKind::Tmux);
    backend.size = c.size;
    backend.located = {{{4, c.answered_row}, c.size}};
    draw_input_box(terminal);
    const std::string bytes = backend.take();
    EXPECT_EQ(bytes.substr(0, kLocate.size() + 8 + erased_from(c.rows_up).size()),
              kLocate + "\x1b[?2026h" + erased_from(c.rows_up)) << c.name;
    EXPECT_EQ(terminal.viewport_area().y, c.top) << c.name;
    EXPECT_FALSE(clears_the_history(bytes)) << c.name;
  }
}

// A terminal that moves the cursor down by every row that grows, below it too, and leaves the
// cursor's line unwrapped (xterm.js): the cursor is parked on the first cell of the viewport's
// last row as soon as a resize begins, where such a terminal keeps it through any number of
// reflows.
TEST(InlineTerminal, ATerminalMovingTheCursorDownGetsItParked) {
  // The terminal tells whether the upper rule's second row continues it: a backspace from its
  // first cell goes back onto the row above only then. If not, the last update reached the
  // terminal after it reflowed, its rows cut at the new width, one row each.
  struct Case {
    const char* name;
    ScreenState probed;
    std::string settle;
    std::uint16_t top;
  };
  const Case cases[] = {
      // Above the footer: Working, the upper rule's two rows, the input row, the lower rule's two.
      {"the rows wrapped", {{49, 24}, {50, 30}}, "\x1b[6A\r\x1b[J", 23},
      {"the rows cut", {{0, 25}, {50, 30}}, "\x1b[4A\r\x1b[J", 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend backend;
    auto terminal = bottom_viewport(backend, {100, 30}, TerminalKind::XtermJs);
    backend.size = ScreenSize{60, 30};
    ASSERT_TRUE(terminal.set_viewport_height(5));
    // Moved down to the lower rule's first row by the row that rule grew by, the cursor goes
    // down to the footer's first cell, by a cursor move: a line feed would split the wrapped rule.
    EXPECT_EQ(backend.take(), "\x1b[?25l\x1b[2B\r");
    backend.size = ScreenSize{50, 30};
    ASSERT_TRUE(terminal.set_viewport_height(5));
    EXPECT_EQ(backend.take(), "");
    backend.located = {{{0, 29}, {50, 30}}, c.probed};
    draw_input_box(terminal);
    const std::string probe = "\x1b[4A\r\x1b[?45h\b";
    const std::string back = "\x1b[?45l\x1b[30;1H";
    EXPECT_EQ(backend.take().substr(0, 2 * kLocate.size() + probe.size() + back.size() + 8 + c.settle.size()),
              kLocate + probe + kLocate + back + "\x1b[?2026h" + c.settle);
    EXPECT_EQ(terminal.viewport_area().y, c.top);
  }
}

// A change of height alone moves no row of the transcript: on a terminal that answers, its
// answer finds the cursor; on one whose answers cannot be trusted or that never answers, the
// cursor still stands in the input row and the update moves from there. Either way only the
// viewport is erased.
TEST(InlineTerminal, HeightChangeAloneErasesOnlyTheViewport) {
  struct Case {
    const char* name;
    std::optional<ScreenState> start_answer;  // absent: no answer at all
    std::optional<ScreenState> answer;
    int questions;
    // Where the viewport is taken to stand: without a trusted answer at the start, on the top row.
    std::uint16_t top;
  };
  const ScreenState top_left{{0, 0}, {1, 1}};
  const Case cases[] = {
      {"answering", std::nullopt, ScreenState{{4, 12}, {100, 15}}, 2, 10},
      {"answering 1;1", top_left, std::nullopt, 1, 0},
      {"silent", std::nullopt, std::nullopt, 1, 0},
  };
  for (const Case& c : cases) {
    RecordingBackend backend;
    backend.size = ScreenSize{100, 20};
    backend.cursor = Position{0, 19};
    if (c.start_answer) backend.located = {*c.start_answer};
    if (std::string_view(c.name) == "silent") {
      backend.cursor = std::unexpected(TerminalError("no answer to the cursor position request", ETIMEDOUT));
    }
    auto terminal = make_terminal(backend);
    InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
    ASSERT_TRUE(terminal.set_viewport_height(5));
    draw_input_box(terminal);
    backend.take();
    backend.size = ScreenSize{100, 15};
    if (c.answer) backend.located = {*c.answer};
    draw_input_box(terminal);
    const std::string bytes = backend.take();
    const std::string expected = erased_from(2) + input_box_bytes(100, "", c.questions == 2);
    EXPECT_NE(bytes.find(update(expected)), std::string::npos) << c.name << ": " << bytes;
    EXPECT_FALSE(clears_the_history(bytes)) << c.name;
    EXPECT_EQ(backend.cursor_queries, c.questions) << c.name;
    EXPECT_EQ(terminal.viewport_area(), (Rect{0, c.top, 100, 5})) << c.name;
  }
}

// Until the size has held for a while nothing is written; lines inserted meanwhile go out once,
// with the settling update, below the transcript that stayed where it was.
TEST(InlineTerminal, NothingIsWrittenUntilTheSizeSettles) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  InlineTerminalProbe::set_resize_settling(terminal, std::chrono::seconds(60));
  ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
  draw_input_box(terminal);
  backend.take();
  backend.size = ScreenSize{60, 30};
  ASSERT_TRUE(terminal.set_viewport_height(5));
  ASSERT_TRUE(terminal.insert_history_lines({plain("b")}));
  backend.size = ScreenSize{100, 30};
  draw_input_box(terminal);
  ASSERT_TRUE(InlineTerminalProbe::clear_viewport(terminal));
  EXPECT_TRUE(backend.writes.empty());
  ASSERT_TRUE(terminal.settles_at().has_value());

  backend.located = {{{4, 27}, {100, 30}}};
  ASSERT_TRUE(terminal.settle_now());
  const std::string bytes = backend.take();
  EXPECT_EQ(bytes.find("a\r\n"), std::string::npos);
  EXPECT_NE(bytes.find(erased_from(2) + "b\r\n"), std::string::npos) << bytes;
  EXPECT_FALSE(clears_the_history(bytes));
  EXPECT_FALSE(terminal.settles_at().has_value());
}

// The terminal's own size is newer than the system's while tmux has not told of it yet: the
// settling waits until the two agree.
TEST(InlineTerminal, SettlingWaitsForTheTerminalsOwnSize) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30}, TerminalKind::Tmux);
  backend.size = ScreenSize{90, 30};
  backend.located = {{{4, 26}, {80, 30}}};
  draw_input_box(terminal);
  EXPECT_TRUE(backend.take().find("\x1b[?2026h") == std::string::npos);
  EXPECT_TRUE(terminal.settles_at().has_value());
  backend.size = ScreenSize{80, 30};
  backend.located = {{{4, 26}, {80, 30}}};
  draw_input_box(terminal);
  EXPECT_NE(backend.take().find(erased_from(3)), std::string::npos);
  EXPECT_FALSE(terminal.settles_at().has_value());
}

// A window edge dragged narrower under tmux: it tells of 95 columns at once, then holds back the
// 90 it reflows to a moment later for the rest of its 250 ms. Settled in between, at 95, the next
// insert would be written for rules taking one row where they take two, and erase from the lower
// rule's row: the status row would stay in the transcript. The settling waits past those 250 ms,
// and settles at 90 once that is told; a terminal that tells of sizes at once settles sooner.
TEST(InlineTerminal, ALateTellingTerminalSettlesOnlyOnceNoSizeIsHeldBack) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool tells_size_late;
    bool settled_at_95;
  };
  const Case cases[] = {
      {"tmux", true, false},
      {"telling at once", false, true},
  };
  for (const Case& c : cases) {
    platform::runtime::ManualClock clock;
    RecordingBackend backend;
    backend.size = ScreenSize{100, 30};
    backend.cursor = Position{0, 29};
    auto terminal = make_terminal(backend, c.tells_size_late ? TerminalKind::Tmux : TerminalKind::Kitty, clock);
    ASSERT_TRUE(terminal.set_viewport_height(5));
    draw_input_box(terminal);
    backend.take();
    const int asked = backend.cursor_queries;

    backend.size = ScreenSize{95, 30};
    draw_input_box(terminal);
    clock.advance(ResizeMachine::kSettling + milliseconds(1));
    // The terminal is at 95 columns yet: the rules wrapped, the cursor rose by the lower one's row.
    backend.located = {{{4, 26}, {95, 30}}};
    draw_input_box(terminal);
    EXPECT_EQ(backend.cursor_queries, asked + (c.settled_at_95 ? 1 : 0)) << c.name;
    EXPECT_EQ(!backend.take().empty(), c.settled_at_95) << c.name;
    if (c.settled_at_95) continue;

    clock.advance(milliseconds(100));
    backend.size = ScreenSize{90, 30};
    draw_input_box(terminal);
    clock.advance(ResizeMachine::kSettling + milliseconds(1));
    draw_input_box(terminal);
    EXPECT_TRUE(backend.writes.empty()) << c.name;

    clock.advance(ResizeMachine::kLateSettling);
    backend.located = {{{4, 26}, {90, 30}}};
    draw_input_box(terminal);
    EXPECT_EQ(backend.cursor_queries, asked + 1) << c.name;
    EXPECT_EQ(backend.take(), kLocate + update(erased_from(3) + input_box_bytes(90, ""))) << c.name;
    EXPECT_EQ(terminal.viewport_area(), (Rect{0, 23, 90, 5})) << c.name;
  }
}

// A viewport that a settled resize leaves near the screen's top would lose its own wide rows to
// the scrollback at the next narrowing: it moves to the screen's bottom, and what is inserted
// next fills the rows between from the transcript's end.
TEST(InlineTerminal, AViewportNearTheTopMovesToTheBottom) {
  RecordingBackend backend;
  backend.size = ScreenSize{100, 30};
  backend.cursor = Position{0, 2};
  auto terminal = make_terminal(backend, TerminalKind::Unknown);
  InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);
  backend.take();
  backend.size = ScreenSize{96, 30};
  backend.located = {{{4, 3}, {96, 30}}};
  draw_input_box(terminal);
  EXPECT_EQ(terminal.viewport_area().y, 25);
  backend.take();
  ASSERT_TRUE(terminal.insert_history_lines({plain("next")}));
  const std::string bytes = backend.take();
  // From the input row to the viewport's top, then up to the transcript's end on row 0.
  EXPECT_TRUE(bytes.starts_with("\x1b[?2026h\x1b[?25l\x1b[2A\r\x1b[25A\r\x1b[Jnext")) << bytes;
  EXPECT_EQ(terminal.viewport_area().y, 25);
}

// The size a resize event carries, or the one read for a frame, is taken as it is: the system
// is not asked for it again.
TEST(InlineTerminal, TheSizeGivenIsTakenWithoutReadingItAgain) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  backend.size = std::unexpected(TerminalError("cannot read the terminal size", EBADF));
  backend.located = {{{6, 29}, {90, 30}}};
  ASSERT_TRUE(terminal.note_screen_size({90, 30}));
  EXPECT_TRUE(terminal.settles_at().has_value());
  ASSERT_TRUE(terminal.set_viewport_height(5, ScreenSize{90, 30}));
  draw_input_box(terminal, ScreenSize{90, 30});
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{90, 30}));
  EXPECT_FALSE(terminal.settles_at().has_value());
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 23, 90, 5}));
}

// Inserts and frames trust the viewport's own account: a whole answer asks nothing.
TEST(InlineTerminal, InsertsAndFramesAskNothing) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 20});
  const int asked = backend.cursor_queries;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(terminal.insert_history_lines({plain("line")}));
    draw_input_box(terminal);
  }
  EXPECT_EQ(backend.cursor_queries, asked);
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 15, 100, 5}));
}

// A terminal that answers every question with 1;1: its answers cannot be right for the screen
// the system reports, so the system's size holds and the terminal is not asked again.
TEST(InlineTerminal, TerminalAnsweringTopLeftKeepsTheSystemsSize) {
  RecordingBackend backend;
  backend.size = ScreenSize{120, 40};
  backend.located = {{{0, 0}, {1, 1}}};
  auto terminal = make_terminal(backend);
  InlineTerminalProbe::set_resize_settling(terminal, std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(6));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 120, 6}));
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{120, 40}));
  backend.size = ScreenSize{120, 30};
  draw_input_box(terminal);
  EXPECT_EQ(backend.cursor_queries, 1);
}

TEST(InlineTerminal, FailedSizeQueryDropsTheLines) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  backend.take();
  backend.size = std::unexpected(TerminalError("cannot read the terminal size", 25));
  EXPECT_FALSE(terminal.insert_history_lines({plain("a")}));
  EXPECT_TRUE(backend.writes.empty());
}

}  // namespace
}  // namespace zarn::platform::terminal
