#include "platform/terminal/inline_terminal.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include <memory>
#include <string>
#include <vector>

#include "platform/terminal/escapes.hpp"
#include "platform/terminal/recording_backend.hpp"

namespace zarn::platform::terminal {
namespace {

InlineTerminal make_terminal(RecordingBackend& backend) {
  auto terminal = InlineTerminal::create(std::make_unique<ForwardingBackend>(backend));
  EXPECT_TRUE(terminal.has_value());
  return std::move(*terminal);
}

std::string update(std::string body) { return "\x1b[?2026h" + body + "\x1b[?2026l"; }

StyledLine plain(std::string text) {
  StyledLine line;
  line.push(std::move(text));
  return line;
}

const std::string kLineEnd = "\x1b[39m\x1b[49m\x1b[0m";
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
  // viewport began, and it follows them.
  EXPECT_EQ(backend.take(), update("\r\x1b[Ja" + kLineEnd + "\r\nb" + kLineEnd + "\r\nc" + kLineEnd + "\r\n"));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 3, 80, 4}));
  // The cursor moved down with the viewport instead of staying on a transcript row.
  EXPECT_EQ(terminal.last_known_cursor_pos(), (Position{0, 3}));
}

// A wiped screen starts over at the top: the next lines go there and push the viewport down.
// The viewport is erased before the screen: a terminal that keeps an erased screen in its
// scrollback would keep the viewport's rows there otherwise.
TEST(InlineTerminal, AWipedScreenStartsAtTheTop) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 40};
  backend.cursor = Position{0, 30};
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.take();

  ASSERT_TRUE(terminal.wipe_screen());
  const std::string wiped = backend.take();
  const std::string whole_screen = update("\x1b[1;1H\x1b[J");
  ASSERT_TRUE(wiped.ends_with(whole_screen)) << wiped;
  const std::string before = wiped.substr(0, wiped.size() - whole_screen.size());
  EXPECT_TRUE(before.ends_with(update("\r\x1b[J"))) << wiped;
  EXPECT_EQ(before.find("\x1b[1;1H"), std::string::npos) << "the viewport is erased from its own top: " << wiped;
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 80, 0}));
  backend.cursor = Position{0, 0};
  ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
  backend.cursor = Position{0, 1};
  ASSERT_TRUE(terminal.set_viewport_height(4));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 1, 80, 4}));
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

  EXPECT_EQ(backend.take(), update("\r\x1b[Jx" + kLineEnd + "\r\n\n\n\n\r\x1b[3A\r"));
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
      {"unstyled", plain("a"), "a" + kLineEnd},
      {"background only changes",
       StyledLine({{"a", red}, {"b", red.with_bg(TermColor::Blue)}, {"c", {}}}),
       "\x1b[38;5;1ma\x1b[48;5;4mb\x1b[39;49mc" + kLineEnd},
      {"only removed modifiers", StyledLine({{"a", TextStyle{}.remove(Modifiers::BOLD)}}), "a" + kLineEnd},
      {"line colour as fallback", StyledLine({{"a", {}}}, TextStyle{}.with_bg(TermColor::rgb(1, 2, 3))),
       "\x1b[48;2;1;2;3ma" + kLineEnd},
      {"attributes", StyledLine({{"a", TextStyle{}.add(Modifiers::BOLD | Modifiers::REVERSED | Modifiers::HIDDEN)}}),
       "\x1b[1m\x1b[7ma" + kLineEnd},
      // Added attributes keep the colour; one taken away resets everything, colour too.
      {"attributes added then taken away",
       StyledLine({{"a", red}, {"b", red.add(Modifiers::BOLD)}, {"c", red.add(Modifiers::BOLD | Modifiers::ITALIC)},
                   {"d", red.add(Modifiers::ITALIC)}, {"e", {}}}),
       "\x1b[38;5;1ma\x1b[1mb\x1b[3mc\x1b[0m\x1b[3m\x1b[38;5;1md\x1b[0me" + kLineEnd},
      {"escape sequences in the text",
       plain("\x1b]52;c;eA==\x07\x1b[2J\x9b" "1m\r"),
       "\xef\xbf\xbd" "1m " + kLineEnd},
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
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[2G  \x1b[?7h"));
}

TEST(InlineTerminal, BackgroundOnlyChangeWritesOneSgr) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  backend.take();
  const TextStyle red = TextStyle{}.with_fg(TermColor::Red);
  ASSERT_TRUE(terminal.draw_frame([&](Frame& frame) {
    frame.buffer.set_string(0, 0, "a", red);
    frame.buffer.set_string(1, 0, "b", red.with_bg(TermColor::Blue));
  }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[38;5;1;49ma\x1b[38;5;1;48;5;4mb\x1b[0m\x1b[?7h"));
}

TEST(InlineTerminal, HiddenCursorIsNotHiddenAgain) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.set_cursor({0, 0}); }));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 0, "a", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?25l\x1b[?7la\x1b[?7h"));
  EXPECT_TRUE(terminal.hidden_cursor());
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 0, "b", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\rb\x1b[?7h"));
}

TEST(InlineTerminal, OneChangedCellWritesOneCell) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(2));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 1, "abc", {}); }));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.buffer.set_string(0, 1, "axc", {}); }));
  EXPECT_EQ(backend.take(), update("\x1b[?7l\x1b[2Gx\x1b[?7h"));
  // Where the terminal leaves the cursor: after the cell.
  EXPECT_EQ(terminal.last_known_cursor_pos(), (Position{2, 1}));
}

TEST(InlineTerminal, CursorPositionShowsTheCursor) {
  RecordingBackend backend;
  auto terminal = make_terminal(backend);
  ASSERT_TRUE(terminal.set_viewport_height(1));
  backend.take();
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) { frame.set_cursor({3, 0}); }));
  EXPECT_EQ(backend.take(), update("\x1b[4G\x1b[?25h"));
  EXPECT_FALSE(terminal.hidden_cursor());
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
  terminal.set_resize_settling(std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(8));
  backend.size = ScreenSize{60, 5};
  ASSERT_TRUE(terminal.draw_frame([](Frame&) {}));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 60, 4}));
}

// The viewport as the session draws it: a short status row, a rule, the input row with the cursor
// after "> hi", a rule and a footer.
void draw_input_box(InlineTerminal& terminal) {
  ASSERT_TRUE(terminal.draw_frame([](Frame& frame) {
    const Rect area = frame.area;
    const std::string rule(area.width, '-');
    frame.buffer.set_string(0, area.y, "Working", {});
    frame.buffer.set_string(0, area.y + 1, rule, {});
    frame.buffer.set_string(0, area.y + 2, "> hi", {});
    frame.buffer.set_string(0, area.y + 3, rule, {});
    frame.buffer.set_string(0, area.y + 4, "footer", {});
    frame.set_cursor({4, static_cast<std::uint16_t>(area.y + 2)});
  }));
}

// The input box drawn by a frame of a viewport whose top is `top`, from a cursor at `from`.
std::string input_box_bytes(std::uint16_t width, std::string_view from) {
  const std::string rule(width, '-');
  return std::string(from) + "\x1b[?7lWorking\n\r" + rule + "\n\r>\x1b[3Ghi\n\r" + rule + "\n\rfooter\x1b[?7h\x1b[2A\x1b[5G\x1b[?25h";
}

// A five-row viewport on the bottom rows of a screen of `size`, drawn once; resizes settle at once.
InlineTerminal bottom_viewport(RecordingBackend& backend, ScreenSize size) {
  backend.size = size;
  backend.cursor = Position{0, static_cast<std::uint16_t>(size.height - 1)};
  auto terminal = make_terminal(backend);
  terminal.set_resize_settling(std::chrono::milliseconds(0));
  EXPECT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);
  backend.take();
  return terminal;
}

// The screen and the scrollback cleared, then the rows printed from the top.
std::string rebuilt(const std::vector<std::string>& rows) {
  std::string bytes = "\x1b[?25l\x1b[H\x1b[2J\x1b[3J";
  for (const auto& row : rows) bytes += row + kLineEnd + "\r\n";
  return bytes;
}

// A narrower screen has rewrapped whatever it showed, pushing rows into the scrollback; the
// settled frame clears both and prints the transcript again, the viewport right below it, in one
// update and without asking the terminal anything.
TEST(InlineTerminal, SettledWidthChangeRebuildsTheTranscriptAtTheNewWidth) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  ASSERT_TRUE(terminal.insert_history_lines({plain("a"), plain("b")}));
  backend.take();
  const int asked = backend.cursor_queries;
  backend.size = ScreenSize{60, 30};

  ASSERT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);

  ASSERT_EQ(backend.writes.size(), 1u);
  EXPECT_EQ(backend.take(), update(rebuilt({"a", "b"}) + input_box_bytes(60, "")));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 2, 60, 5}));
  EXPECT_EQ(backend.cursor_queries, asked);
}

// Rows laid out for a width (the banner's box) are laid out again for the new one.
TEST(InlineTerminal, RebuildLaysOutRowsAgainForTheNewWidth) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  ASSERT_TRUE(terminal.insert_laid_out([](std::uint16_t columns) { return std::vector{plain(std::string(columns, '='))}; }));
  EXPECT_NE(backend.take().find(std::string(100, '=')), std::string::npos);
  backend.size = ScreenSize{60, 30};
  draw_input_box(terminal);
  const std::string bytes = backend.take();
  EXPECT_EQ(bytes.find(std::string(61, '=')), std::string::npos);
  EXPECT_NE(bytes.find(rebuilt({std::string(60, '=')})), std::string::npos);
}

// Until the size has held for a while nothing is written: the rows the terminal moves meanwhile
// cannot be known. Lines inserted then are printed once, with the rebuild, and a size that came
// back to the old width still rebuilds, since the terminal rewrapped twice.
TEST(InlineTerminal, NothingIsWrittenUntilTheSizeSettles) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  terminal.set_resize_settling(std::chrono::seconds(60));
  ASSERT_TRUE(terminal.insert_history_lines({plain("a")}));
  backend.take();
  backend.size = ScreenSize{60, 30};
  ASSERT_TRUE(terminal.set_viewport_height(5));
  ASSERT_TRUE(terminal.insert_history_lines({plain("b")}));
  backend.size = ScreenSize{100, 30};
  draw_input_box(terminal);
  ASSERT_TRUE(terminal.clear_viewport());
  EXPECT_TRUE(backend.writes.empty());
  ASSERT_TRUE(terminal.settles_at().has_value());

  ASSERT_TRUE(terminal.settle_now());
  EXPECT_EQ(backend.take(), update(rebuilt({"a", "b"})));
  EXPECT_FALSE(terminal.settles_at().has_value());
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 2, 100, 5}));
}

// A rebuild prints the transcript's last thousand rows, counted at the new width.
TEST(InlineTerminal, RebuildPrintsTheLastRowsOnly) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  for (int batch = 0; batch < 30; ++batch) {
    std::vector<StyledLine> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(plain("line " + std::to_string(batch * 100 + i)));
    ASSERT_TRUE(terminal.insert_history_lines(std::move(lines)));
  }
  // A line two rows wide at the new width counts twice.
  ASSERT_TRUE(terminal.insert_history_lines({plain(std::string(90, 'w'))}));
  backend.take();
  backend.size = ScreenSize{60, 30};
  draw_input_box(terminal);
  const std::string bytes = backend.take();
  EXPECT_NE(bytes.find("line 2999"), std::string::npos);
  EXPECT_NE(bytes.find("\x1b[3Jline 2002\x1b"), std::string::npos);
  EXPECT_EQ(bytes.find("line 2001\x1b"), std::string::npos);
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 25, 60, 5}));
}

// A taller screen pulled scrollback rows in above the viewport: the one question after the
// settled change finds it under them, and only the viewport is drawn again there.
TEST(InlineTerminal, SettledHeightChangeMovesOnlyTheViewport) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 20});
  backend.size = ScreenSize{100, 30};
  // The cursor was left in the input box, two rows under the viewport's top.
  backend.located = {{{4, 27}, {100, 30}}};
  const int asked = backend.cursor_queries;

  ASSERT_TRUE(terminal.set_viewport_height(5));
  draw_input_box(terminal);

  EXPECT_EQ(backend.cursor_queries, asked + 1);
  EXPECT_EQ(backend.take(), kLocate + update("\x1b[?25l\x1b[26;1H\x1b[J" + input_box_bytes(100, "")));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 25, 100, 5}));
  draw_input_box(terminal);
  EXPECT_EQ(backend.cursor_queries, asked + 1);
}

// Where the answer cannot be right (the far corner at 1;1 on a screen the system says is larger)
// or the viewport's top has left the screen, the screen is rebuilt instead.
TEST(InlineTerminal, HeightChangeWithoutATrustedAnswerRebuilds) {
  const ScreenState answers[] = {{{0, 0}, {1, 1}}, {{4, 1}, {100, 15}}};
  for (const ScreenState& answer : answers) {
    RecordingBackend backend;
    auto terminal = bottom_viewport(backend, {100, 20});
    backend.size = ScreenSize{100, 15};
    backend.located = {answer};
    draw_input_box(terminal);
    EXPECT_EQ(backend.take(), kLocate + update(rebuilt({}) + input_box_bytes(100, ""))) << answer.cursor.y;
    EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 100, 5}));
  }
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
  terminal.set_resize_settling(std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(6));
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 120, 6}));
  EXPECT_EQ(terminal.last_known_screen_size(), (ScreenSize{120, 40}));
  backend.size = ScreenSize{120, 30};
  draw_input_box(terminal);
  EXPECT_EQ(backend.cursor_queries, 1);
}

// A terminal that did not answer at the start is not asked again, so a resize costs no wait.
TEST(InlineTerminal, UnansweredCursorQueryIsNotRepeatedOnResize) {
  RecordingBackend backend;
  backend.size = ScreenSize{80, 24};
  backend.cursor = std::unexpected(TerminalError("no answer to the cursor position request", 110));
  auto terminal = make_terminal(backend);
  terminal.set_resize_settling(std::chrono::milliseconds(0));
  ASSERT_TRUE(terminal.set_viewport_height(4));
  backend.size = ScreenSize{80, 20};
  ASSERT_TRUE(terminal.draw_frame([](Frame&) {}));
  EXPECT_EQ(backend.cursor_queries, 1);
  EXPECT_EQ(terminal.viewport_area(), (Rect{0, 0, 80, 4}));
}

// After a wipe the transcript starts again: a rebuild prints only what came after it.
TEST(InlineTerminal, RebuildStartsAtTheLastWipe) {
  RecordingBackend backend;
  auto terminal = bottom_viewport(backend, {100, 30});
  ASSERT_TRUE(terminal.insert_history_lines({plain("old")}));
  ASSERT_TRUE(terminal.wipe_screen());
  ASSERT_TRUE(terminal.insert_history_lines({plain("new")}));
  backend.take();
  backend.size = ScreenSize{70, 30};
  ASSERT_TRUE(terminal.draw_frame([](Frame&) {}));
  EXPECT_EQ(backend.take(), update(rebuilt({"new"})));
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
