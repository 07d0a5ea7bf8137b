/*
 * Checks where lines are cut into rows and which rows are left at the end of an answer. Most
 * checks compare only the text of the rows through `texts`; the one on styles compares whole
 * spans. The parameterized cases use lines of a single span, and the tests after them mix spans to
 * cover the passage from one to the next.
 */
#include "tui/render/stream_tail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::tui::render {
namespace {

std::vector<std::string> texts(const std::vector<StyledLine>& rows) {
  std::vector<std::string> out;
  for (const StyledLine& row : rows) out.push_back(row.text());
  return out;
}

StyledLine line(std::string text) { return StyledLine{}.push(std::move(text)); }

// `rows` is the expected text of each row; `name` becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct WrapCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::vector<std::string> rows;
};

class WrapAsTerminal : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapAsTerminal, CutsWhereTheTerminalWould) {
  EXPECT_EQ(texts(wrap_as_terminal(line(GetParam().text), GetParam().width)), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrapAsTerminal,
    ::testing::Values(WrapCase{"Fits", "abcd", 4, {"abcd"}},
                      WrapCase{"MidWord", "hello world", 4, {"hell", "o wo", "rld"}},
                      WrapCase{"WideCharacterAtTheEdge", "ab漢字", 3, {"ab", "漢", "字"}},
                      WrapCase{"AccentStaysWithItsLetter", "ae\u0301x", 2, {"ae\u0301", "x"}},
                      WrapCase{"EmptyLineIsOneRow", "", 10, {""}},
                      WrapCase{"ControlsCleaned", "a\tb\x1b[31mc", 10, {"a bc"}},
                      WrapCase{"ZeroWidthIsOne", "abc", 0, {"a", "b", "c"}},
                      WrapCase{"ExactlyFullRows", "abcdef", 3, {"abc", "def"}},
                      WrapCase{"LongLine", std::string(1000, 'x') + "yz", 100,
                               [] {
                                 // 1000 characters fill ten rows of 100 exactly, so "yz" has to
                                 // open an eleventh.
                                 std::vector<std::string> rows(10, std::string(100, 'x'));
                                 rows.emplace_back("yz");
                                 return rows;
                               }()}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(WrapAsTerminalTest, SpansKeepTheirStylesAcrossTheCut) {
  StyledLine styled;
  styled.push("ab", fg(TermColor::Red)).push("cde", fg(TermColor::Cyan));
  styled.style = fg(TermColor::Gray);
  // "ab" leaves one column of three, so "cde" is cut after "c" and both pieces stay cyan.
  const std::vector<StyledLine> rows = wrap_as_terminal(styled, 3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].spans, (std::vector<StyledSpan>{{"ab", fg(TermColor::Red)}, {"c", fg(TermColor::Cyan)}}));
  EXPECT_EQ(rows[1].spans, (std::vector<StyledSpan>{{"de", fg(TermColor::Cyan)}}));
  EXPECT_EQ(rows[1].style, styled.style);
}

TEST(WrapAsTerminalTest, PlainAndWideSpansShareTheRows) {
  StyledLine styled;
  styled.push("a").push("漢字").push("bcdef").push("é").push("gh");
  // "a" and "漢" take three columns, so "字", two wide, opens the second row and "bc" fills it.
  // "def" and "é" fill the third, which leaves "gh" for the fourth.
  EXPECT_EQ(texts(wrap_as_terminal(styled, 4)), (std::vector<std::string>{"a漢", "字bc", "defé", "gh"}));
  // A wide character alone overfills a row one column wide; what follows starts the next.
  EXPECT_EQ(texts(wrap_as_terminal(StyledLine{}.push("漢").push("ab"), 1)), (std::vector<std::string>{"漢", "a", "b"}));
}

TEST(TailRowsTest, TheLastRowsWithoutTrailingBlankLines) {
  const std::vector<StyledLine> lines = {line("first"), StyledLine{}, line("second line"), StyledLine{}, line("  ")};
  // The last two lines are blank and dropped, while the empty one between the texts stays. "second
  // line" is cut after six columns, so its space begins the next row.
  EXPECT_EQ(texts(tail_rows(lines, 6, 10)), (std::vector<std::string>{"first", "", "second", " line"}));
  EXPECT_EQ(texts(tail_rows(lines, 6, 2)), (std::vector<std::string>{"second", " line"}));
  EXPECT_EQ(texts(tail_rows(lines, 6, 1)), (std::vector<std::string>{" line"}));
  EXPECT_TRUE(tail_rows(lines, 6, 0).empty());
  // Input with nothing but blank lines gives no rows at all.
  EXPECT_TRUE(tail_rows({StyledLine{}}, 6, 3).empty());
}

}  // namespace
}  // namespace zarn::tui::render
