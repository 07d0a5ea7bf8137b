#include "tui/render/styled_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::tui::render {
namespace {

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
  EXPECT_NE(TermColor::indexed(3), TermColor::rgb(3, 0, 0));
  EXPECT_EQ(TermColor::indexed(42).index(), 42);
  EXPECT_EQ(TermColor::rgb(7, 8, 9).blue(), 9);
  EXPECT_EQ(TermColor{}, TermColor::Reset);
  EXPECT_LT(static_cast<int>(TermColor::DarkGray.kind()),
            static_cast<int>(TermColor::White.kind()));

  TextStyle reset = TextStyle{}.with_fg(TermColor::Reset);
  EXPECT_NE(reset, TextStyle{});
}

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
      {}, TextStyle{}.with_fg(TermColor::Red).with_bg(TermColor::Blue).add(Modifiers::BOLD));
  line.push("a",
            TextStyle{}.with_bg(TermColor::Green).remove(Modifiers::BOLD).add(Modifiers::ITALIC));
  const TextStyle seen = line.effective_style(line.spans[0]);
  EXPECT_EQ(seen.fg, TermColor::Red);
  EXPECT_EQ(seen.bg, TermColor::Green);
  EXPECT_EQ(seen.add_modifier, Modifiers::ITALIC);
  EXPECT_EQ(seen.sub_modifier, Modifiers::BOLD);
}

TEST(TextStyle, AddingAndRemovingTheSameModifierKeepsTheLastWord) {
  const TextStyle added_back = TextStyle{}.remove(Modifiers::DIM).add(Modifiers::DIM);
  EXPECT_EQ(added_back.add_modifier, Modifiers::DIM);
  EXPECT_TRUE(added_back.sub_modifier.empty());
}

TEST(StyledLine, MeasuresColumnsNotBytes) {
  StyledLine line;
  line.push("ab").push("日本", TextStyle{}.with_fg(TermColor::Cyan)).push("é");
  EXPECT_EQ(line.width(), 7u);
  EXPECT_EQ(line.text(), "ab日本é");
  EXPECT_FALSE(line.alignment);
  EXPECT_EQ(StyledLine{}.width(), 0u);
}

}  // namespace
}  // namespace zarn::tui::render
