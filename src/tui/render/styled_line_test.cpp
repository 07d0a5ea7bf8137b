/*
 * Pins down the agent colour names, the values and merging rules of the style types, and the
 * layout of wrapped text. The style types are tested here under the names the renderers use for
 * them. The wrapping tests first compare plain text over a table of cases, then whole spans, since
 * a wrong style would not show in the text.
 */
#include "tui/render/styled_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/styled_line_test_support.hpp"

namespace zarn::tui::render {
namespace {

// The last six cases fall back to White: "white" because it is no entry of the table, the others
// because case, spaces and underscores count.
TEST(ParseAgentColor, ComparesNamesExactly) {
  struct Case {
    std::string name;
    TermColor expected;
  };
  const std::vector<Case> cases = {
      {"red", TermColor::Red},
      {"green", TermColor::Green},
      {"yellow", TermColor::Yellow},
      {"blue", TermColor::Blue},
      {"magenta", TermColor::Magenta},
      {"cyan", TermColor::Cyan},
      {"gray", TermColor::Gray},
      {"grey", TermColor::Gray},
      {"dark_gray", TermColor::DarkGray},
      {"dark_grey", TermColor::DarkGray},
      {"white", TermColor::White},
      {"", TermColor::White},
      {"Red", TermColor::White},
      {"GREEN", TermColor::White},
      {" red", TermColor::White},
      {"darkgray", TermColor::White},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_agent_color(c.name), c.expected);
  }
}

TEST(TermColor, CarriesItsValuesAndKeepsResetApartFromAbsence) {
  EXPECT_EQ(TermColor::rgb(1, 2, 3), TermColor::rgb(1, 2, 3));
  EXPECT_NE(TermColor::rgb(1, 2, 3), TermColor::rgb(1, 2, 4));
  // The same number as a palette index and as a red component must not compare equal.
  EXPECT_NE(TermColor::indexed(3), TermColor::rgb(3, 0, 0));
  EXPECT_EQ(TermColor::indexed(42).index(), 42);
  EXPECT_EQ(TermColor::rgb(7, 8, 9).blue(), 9);
  EXPECT_EQ(TermColor{}, TermColor::Reset);
  EXPECT_LT(static_cast<int>(TermColor::DarkGray.kind()),
            static_cast<int>(TermColor::White.kind()));

  // Asking for the terminal's default colour is a choice of its own and differs from setting no
  // colour.
  TextStyle reset = TextStyle{}.with_fg(TermColor::Reset);
  EXPECT_NE(reset, TextStyle{});
}

// The numbers are written out so that a changed or reordered bit fails here.
TEST(Modifiers, HaveTheWireBitValues) {
  EXPECT_EQ(Modifiers::BOLD.bits(), 1);
  EXPECT_EQ(Modifiers::DIM.bits(), 2);
  EXPECT_EQ(Modifiers::ITALIC.bits(), 4);
  EXPECT_EQ(Modifiers::UNDERLINED.bits(), 8);
  EXPECT_EQ(Modifiers::SLOW_BLINK.bits(), 16);
  EXPECT_EQ(Modifiers::RAPID_BLINK.bits(), 32);
  EXPECT_EQ(Modifiers::REVERSED.bits(), 64);
  EXPECT_EQ(Modifiers::HIDDEN.bits(), 128);
  EXPECT_EQ(Modifiers::CROSSED_OUT.bits(), 256);
  const Modifiers both = Modifiers::BOLD | Modifiers::ITALIC;
  EXPECT_TRUE(both.contains(Modifiers::BOLD));
  EXPECT_FALSE(both.contains(Modifiers::DIM));
  EXPECT_TRUE(Modifiers{}.empty());
}

TEST(TextStyle, ASpanInheritsWhatItLeavesAbsentFromItsLine) {
  StyledLine line(
      {}, with_bg(TextStyle{}.with_fg(TermColor::Red), TermColor::Blue).add(Modifiers::BOLD));
  line.push("a",
            with_bg({}, TermColor::Green).remove(Modifiers::BOLD).add(Modifiers::ITALIC));
  // The span sets no foreground, so the line's red shows through, while its own green background
  // wins. Its removal of bold cancels the bold of the line, and the removal stays recorded in
  // `sub_modifier`.
  const TextStyle seen = line.effective_style(line.spans[0]);
  EXPECT_EQ(seen.fg, TermColor::Red);
  EXPECT_EQ(seen.bg, TermColor::Green);
  EXPECT_EQ(seen.add_modifier, Modifiers::ITALIC);
  EXPECT_EQ(seen.sub_modifier, Modifiers::BOLD);
}

TEST(TextStyle, AddingAndRemovingTheSameModifierKeepsTheLastWord) {
  // Adding has to clear the earlier removal, or the modifier would stand in both sets.
  const TextStyle added_back = TextStyle{}.remove(Modifiers::DIM).add(Modifiers::DIM);
  EXPECT_EQ(added_back.add_modifier, Modifiers::DIM);
  EXPECT_TRUE(added_back.sub_modifier.empty());
}

TEST(StyledLine, MeasuresColumnsNotBytes) {
  StyledLine line;
  line.push("ab").push("日本", TextStyle{}.with_fg(TermColor::Cyan)).push("é");
  // Two letters, two characters of two columns each and one accented letter: 2 + 4 + 1 = 7.
  EXPECT_EQ(line.width(), 7u);
  EXPECT_EQ(line.text(), "ab日本é");
  EXPECT_FALSE(line.alignment);
  EXPECT_EQ(StyledLine{}.width(), 0u);
}

std::vector<std::string> texts(const std::vector<StyledLine>& lines) {
  std::vector<std::string> out;
  for (const StyledLine& line : lines) out.push_back(line.text());
  return out;
}

TEST(WrapHanging, KeepsTheBodyOnOneEdgeAndCutsWithAnEllipsis) {
  struct Case {
    std::string name;
    std::string lead;
    std::vector<std::string> body;
    std::size_t width;
    std::size_t max_rows;
    std::vector<std::string> expected;
  };
  // In the second case the lead takes 4 of 13 columns and leaves 9. "one two" fits, but "one two
  // three" does not, and "three four" needs 10, so each of the last two words gets its own row.
  const std::vector<Case> cases = {
      {"fits on one row", "  > ", {"short", " text"}, 20, SIZE_MAX, {"  > short text"}},
      {"words wrap under the body's edge", "  > ", {"one two", " three four"}, 13, SIZE_MAX,
       {"  > one two", "    three", "    four"}},
      {"a long word breaks on clusters", "- ", {"abcdefghij"}, 6, SIZE_MAX, {"- abcd", "  efgh", "  ij"}},
      {"a wide character is not split", "", {"ab漢字cd"}, 5, SIZE_MAX, {"ab漢", "字cd"}},
      {"cut to two rows ends in an ellipsis", "  > ", {"one two three four"}, 13, 2, {"  > one two", "    three…"}},
      {"the ellipsis takes the last column", "- ", {"abcdefghij"}, 6, 2, {"- abcd", "  efg…"}},
      {"no spaces before the ellipsis", "", {"aaa bbb ccc"}, 4, 2, {"aaa", "bbb…"}},
      {"at least one row", "  > ", {"one two three"}, 10, 0, {"  > one…"}},
      {"an empty body keeps the lead", "  > ", {}, 10, SIZE_MAX, {"  > "}},
      {"a lead as wide as the row leaves one column", "abc", {"xy"}, 3, SIZE_MAX, {"abcx", "   y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty lead is passed as no span at all, so the first row holds only body spans.
    const std::vector<StyledSpan> lead = c.lead.empty() ? std::vector<StyledSpan>{} : std::vector<StyledSpan>{{c.lead, {}}};
    std::vector<StyledSpan> body;
    for (const std::string& part : c.body) body.push_back({part, {}});
    EXPECT_EQ(texts(wrap_hanging(lead, body, c.width, c.max_rows)), c.expected);
  }
}

TEST(WrapHanging, SpansKeepTheirStylesAcrossRows) {
  const TextStyle bold = TextStyle{}.add(Modifiers::BOLD);
  const TextStyle dim = fg(TermColor::DarkGray);
  const std::vector<StyledSpan> lead = {{"  ! ", fg(TermColor::Yellow)}};
  const std::vector<StyledSpan> body = {{"run(x)", bold}, {" — approve?", dim}};
  // The lead leaves 8 columns, which "run(x) —" fills exactly. The space at the break belongs to
  // neither row, and the second row starts with an unstyled indent instead of the yellow lead.
  const std::vector<StyledLine> whole = wrap_hanging(lead, body, 12);
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].spans, (std::vector<StyledSpan>{lead[0], {"run(x)", bold}, {" —", dim}}));
  EXPECT_EQ(whole[1].spans, (std::vector<StyledSpan>{{"    ", {}}, {"approve?", dim}}));

  // With one row, 7 columns remain beside the ellipsis and hold "run(x) ". The trailing space is
  // dropped, and because it belonged to the dim span, the ellipsis is dim, not bold.
  const std::vector<StyledLine> cut = wrap_hanging(lead, body, 12, 1);
  EXPECT_EQ(cut[0].spans, (std::vector<StyledSpan>{lead[0], {"run(x)", bold}, {"…", dim}}));
}

}  // namespace
}  // namespace zarn::tui::render
