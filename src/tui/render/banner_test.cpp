/*
 * Pins down what render_header puts on the screen: the exact spans of one sample meeting, then how
 * the box reacts when the terminal, the directory or the agents differ. A test starts from a
 * Meeting, changes the fields it is about and calls its render, which packs them into HeaderFacts.
 * The rows are then compared span by span through boxed, as plain text through inner_text, or by
 * size through expect_box_of_width. Widths count both borders, so a 49-column box has 47 columns
 * of content.
 */
#include "tui/render/banner.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/text/utf8.hpp"

namespace zarn::tui::render {

// Readable failures: a span as its text and the colours and modifier bits it sets.
void PrintTo(const StyledSpan& span, std::ostream* out) {
  // Prints the number of the colour's kind and nothing else of its value, so two colours of one
  // kind look alike in a failure message; "-" means the colour is not set.
  auto color = [](const std::optional<TermColor>& c) {
    return c ? std::to_string(static_cast<int>(c->kind())) : std::string("-");
  };
  *out << "[\"" << span.content << "\" fg=" << color(span.style.fg)
       << " bg=" << color(span.style.bg) << " +" << span.style.add_modifier.bits() << " -"
       << span.style.sub_modifier.bits() << "]";
}

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into an unnamed
// namespace, so both overloads stay outside the one below.
void PrintTo(const StyledLine& line, std::ostream* out) {
  for (const auto& span : line.spans) PrintTo(span, out);
}

namespace {

constexpr TextStyle kPlain{};
// Dim is a dark gray foreground here, not the DIM modifier; the two do not compare equal.
constexpr TextStyle kDim = TextStyle{}.with_fg(TermColor::DarkGray);
constexpr TextStyle kBold = TextStyle{}.add(Modifiers::BOLD);

config::AgentConfig agent(std::string name, std::string display_name, std::string color) {
  config::AgentConfig config;
  config.name = std::move(name);
  config.display_name = std::move(display_name);
  config.color = std::move(color);
  return config;
}

// The two agents of the reference meeting; tests change only what they are about.
struct Meeting {
  std::string directory = "/home/ann";
  std::string session_id = "a1b2c3d4";
  std::vector<std::string> reply_order = {"alice", "bob"};
  std::vector<config::AgentConfig> agents = {agent("alice", "Alice", "cyan"),
                                             agent("bob", "Bob", "magenta")};

  // HeaderFacts holds views and spans into this object, so it has to live until render_header
  // returns. Tests call this on a temporary Meeting and read the rows afterwards, so the rows must
  // own their text.
  std::vector<StyledLine> render(std::optional<std::size_t> columns) const {
    return render_header({.working_directory = directory,
                          .session_id = session_id,
                          .version = "0.11.13",
                          .reply_order = reply_order,
                          .agents = agents},
                         columns);
  }
};

// Repeats a whole string because "─" and "é" take several bytes, which the fill constructor of
// std::string cannot repeat.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Spans are kept as given, without joining neighbours of equal style, so an expected row must
// split its text exactly where render_header does.
StyledLine boxed(std::vector<StyledSpan> inner) {
  StyledLine line;
  line.push("│", kDim);
  for (auto& span : inner) line.spans.push_back(std::move(span));
  line.push("│", kDim);
  return line;
}

// The inside of a content row, between the borders.
std::string inner_text(const StyledLine& row) {
  const std::string all = row.text();
  const std::string border = "│";
  // Sizes are in bytes, and the border takes three in UTF-8. A row too short for two borders is
  // returned whole, which keeps the subtraction below from wrapping around.
  if (all.size() < 2 * border.size()) return all;
  return all.substr(border.size(), all.size() - 2 * border.size());
}

// Every box row has the box's width; the row after the box is blank.
void expect_box_of_width(const std::vector<StyledLine>& rows, std::size_t width) {
  // A failure here leaves this helper but not the calling test. The check keeps the indexes 0 to 5
  // below in range.
  ASSERT_EQ(rows.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i].width(), width) << rows[i].text();
  }
  EXPECT_EQ(rows[5], StyledLine{});
}

// The directory row is the longest and sets the width: 12 for the label, 9 for the path, 2 blanks
// and 24 for the hint make 47, plus two borders. The other two content rows hold 34 columns each
// and are padded with 13 blanks.
TEST(RenderHeader, TheReferenceMeetingGivesABoxOf49Columns) {
  const auto rows = Meeting{}.render(100);
  const std::vector<StyledLine> expected = {
      StyledLine({{"╭" + repeat("─", 47) + "╮", kDim}}),
      boxed({{" >_ ", TextStyle{}.with_fg(TermColor::Green).add(Modifiers::BOLD)},
             {"Zarn CLI ", kBold},
             {"(v0.11.13)", kDim},
             {" — a1b2c3d4", kDim},
             {std::string(13, ' '), kPlain}}),
      boxed({{" Agents: ", kDim},
             {"[alice]", TextStyle{}.with_fg(TermColor::Cyan).add(Modifiers::BOLD)},
             {" Alice", kPlain},
             {" | ", kDim},
             {"[bob]", TextStyle{}.with_fg(TermColor::Magenta).add(Modifiers::BOLD)},
             {" Bob", kPlain},
             {std::string(13, ' '), kPlain}}),
      boxed({{" Directory: ", kDim},
             {"/home/ann", kPlain},
             {"  ", kPlain},
             {"Type ", kDim},
             {"/help", TextStyle{}.with_fg(TermColor::Cyan)},
             {" for commands ", kDim}}),
      StyledLine({{"╰" + repeat("─", 47) + "╯", kDim}}),
      StyledLine{},
  };
  // The sizes must agree before one counter indexes both vectors.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(rows[i], expected[i]) << rows[i].text();
  }
  expect_box_of_width(rows, 49);
}

TEST(RenderHeader, ALongDirectoryIsShortenedInTheMiddle) {
  Meeting meeting;
  meeting.directory = "/";
  // The letters run through the alphabet, so a cut that is off by a few bytes shows different
  // text.
  for (int i = 0; i < 99; ++i) meeting.directory += static_cast<char>('a' + i % 26);
  ASSERT_EQ(meeting.directory.size(), 100u);
  const auto rows = meeting.render(80);
  expect_box_of_width(rows, 80);
  // Of the 78 inner columns the label takes 12, the hint 24 and one blank separates them, which
  // leaves 41: 19 bytes from the front, three dots and the last 19 of 100.
  const std::string shown = meeting.directory.substr(0, 19) + "..." + meeting.directory.substr(81);
  EXPECT_EQ(rows[3], boxed({{" Directory: ", kDim},
                            {shown, kPlain},
                            {" ", kPlain},
                            {"Type ", kDim},
                            {"/help", TextStyle{}.with_fg(TermColor::Cyan)},
                            {" for commands ", kDim}}))
      << rows[3].text();
}

// With 28 inner columns the title row has 23 left of the session part, so 5 columns of " —
// a1b2c3d4" remain. The directory row has no room for a gap, so the path and the hint touch.
TEST(RenderHeader, ANarrowTerminalCutsEveryRowAtTheRightBorder) {
  const auto rows = Meeting{}.render(30);
  expect_box_of_width(rows, 30);
  EXPECT_EQ(rows[0].text(), "╭" + repeat("─", 28) + "╮");
  EXPECT_EQ(inner_text(rows[1]), " >_ Zarn CLI (v0.11.13) — a1");
  EXPECT_EQ(rows[1].spans.back(), (StyledSpan{"│", kDim}));
  // The shortened span keeps its style, and the border comes after it. The cut counts columns, not
  // bytes: " — a1" is 5 columns but 7 bytes.
  EXPECT_EQ(rows[1].spans[rows[1].spans.size() - 2], (StyledSpan{" — a1", kDim}));
  EXPECT_EQ(inner_text(rows[2]), " Agents: [alice] Alice | [bo");
  EXPECT_EQ(inner_text(rows[3]), " Directory: /home/annType /h");
}

// The cases surround the two limits: 40 columns as the minimum and the terminal as the maximum,
// where the terminal wins, as 39 shows. Widths 1 and 0 must still give six rows.
TEST(RenderHeader, TheBoxWidthFollowsContentAndTerminal) {
  struct Case {
    std::string name;
    std::string directory;
    std::vector<std::string> reply_order;
    std::optional<std::size_t> columns;
    std::size_t width;
  };
  // At 100 bytes, the path with its label, hint and borders needs more than 120 columns, so the
  // terminal's width decides in both cases that use it.
  const std::string long_directory = "/" + std::string(99, 'x');
  const std::vector<Case> cases = {
      {"nothing to show fills the minimum exactly", "", {}, 40, 40},
      {"the minimum on a wide terminal", "", {}, 200, 40},
      {"the minimum when the size is unknown", "", {}, std::nullopt, 40},
      {"never wider than a narrow terminal", "", {}, 39, 39},
      {"an unknown size counts as 120 columns", long_directory, {}, std::nullopt, 120},
      {"a long directory takes the whole terminal", long_directory, {}, 80, 80},
      {"a one-column terminal", "", {}, 1, 1},
      {"no columns at all", "", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Meeting meeting;
    meeting.directory = c.directory;
    meeting.reply_order = c.reply_order;
    expect_box_of_width(meeting.render(c.columns), c.width);
  }
}

TEST(RenderHeader, TooLittleRoomShowsTheDirectoryWholeAndCutsTheHint) {
  Meeting meeting;
  // The label's 12 columns and the 30 of the path fill the 42 inner columns exactly, so nothing of
  // the hint is left.
  meeting.directory = "/" + std::string(29, 'd');
  const auto rows = meeting.render(44);
  expect_box_of_width(rows, 44);
  EXPECT_EQ(inner_text(rows[3]), " Directory: " + meeting.directory);
  EXPECT_EQ(inner_text(rows[3]).find("/help"), std::string::npos);
}

// The separator depends on the position in the reply order, not on whether an agent was found:
// "ghost" before "alice" leaves an empty place followed by " | ".
TEST(RenderHeader, AnAgentWithoutConfigurationAddsOnlyItsSeparator) {
  struct Case {
    std::vector<std::string> reply_order;
    std::string agents_row;
  };
  const std::vector<Case> cases = {
      {{"ghost", "alice"}, " Agents:  | [alice] Alice"},
      {{"alice", "ghost"}, " Agents: [alice] Alice | "},
      {{"ghost"}, " Agents: "},
      {{}, " Agents: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agents_row);
    Meeting meeting;
    meeting.reply_order = c.reply_order;
    const auto rows = meeting.render(100);
    const std::string inner = inner_text(rows[2]);
    // The row's own trailing blanks cannot be told from its padding, so they are trimmed from both
    // sides of the comparison.
    EXPECT_EQ(inner.substr(0, inner.find_last_not_of(' ') + 1),
              c.agents_row.substr(0, c.agents_row.find_last_not_of(' ') + 1));
  }
}

TEST(RenderHeader, AMultiByteDirectoryIsShortenedOnCharacterBoundaries) {
  Meeting meeting;
  meeting.directory = "/x" + repeat("é", 60);
  // After "/x" each "é" starts at an even offset, so a cut at byte 19 moves back to 18 and one at
  // 103 moves on to 104.
  ASSERT_EQ(meeting.directory.size(), 122u);
  const auto rows = meeting.render(80);
  expect_box_of_width(rows, 80);
  // Both halves would end inside an "é": the cuts move inwards, so the text is 39 bytes, not 41.
  const std::string shown = meeting.directory.substr(0, 18) + "..." + meeting.directory.substr(104);
  // The fixed parts leave 42 bytes between label and hint; the path uses 39, hence the three
  // blanks checked below.
  ASSERT_GE(rows[3].spans.size(), 4u);
  EXPECT_EQ(rows[3].spans[2], (StyledSpan{shown, kPlain}));
  EXPECT_TRUE(platform::text::is_valid_utf8(rows[3].spans[2].content));
  // Padding is counted in bytes; the row is filled to the border all the same.
  EXPECT_EQ(rows[3].spans[3], (StyledSpan{"   ", kPlain}));
}

// An invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, while an escape sequence disappears
// whole, leaving no "[31m" in the name.
TEST(RenderHeader, ShowsOnlySafeText) {
  Meeting meeting;
  meeting.directory = "/tmp/\xff";
  meeting.agents[0].display_name = "Al\x1b[31mice";
  const auto rows = meeting.render(100);
  EXPECT_EQ(rows[3].spans[2].content, "/tmp/\xEF\xBF\xBD");
  EXPECT_EQ(rows[2].spans[3].content, " Alice");
}

TEST(RenderHeader, UnknownColoursShowTheAgentInWhite) {
  Meeting meeting;
  // Colour names are matched by case: "magenta" is known, the capitalised form is not.
  meeting.agents[1].color = "Magenta";
  const auto rows = meeting.render(100);
  EXPECT_EQ(rows[2].spans[5],
            (StyledSpan{"[bob]", TextStyle{}.with_fg(TermColor::White).add(Modifiers::BOLD)}));
}

}  // namespace
}  // namespace zarn::tui::render
