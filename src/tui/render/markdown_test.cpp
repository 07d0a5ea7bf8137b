/*
 * Checks the lines and styles markdown_to_lines returns, mostly by flattening them into runs and
 * comparing those with lists written by hand. The table-driven suite covers one small piece of
 * markdown per case and passes no highlighter, so code there stays in its plain colour. The
 * highlighter tests pass a callback through each_block and look at what it is asked and which of
 * its lines are kept. The rest cover one table row on its own, equal output for equal input, and
 * the indent of deeply nested lists.
 */
#include "tui/render/markdown.hpp"
#include "tui/render/markdown_writer_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zarn::tui::render {
namespace {

// A run of text in one style: adjacent spans of the same style merged, empty spans left out,
// since how the parser splits text into nodes is not part of what is shown.
struct Run {
  std::string text;
  TextStyle style;
  bool operator==(const Run&) const = default;
};
using Line = std::vector<Run>;

// Comparing runs looks at spans only, so the line's own style and alignment are checked here,
// where a case could not notice them. EXPECT is used because an ASSERT cannot return from a
// function that has a result.
std::vector<Line> runs(const std::vector<StyledLine>& lines) {
  std::vector<Line> out;
  for (const StyledLine& line : lines) {
    EXPECT_EQ(line.style, TextStyle{});
    EXPECT_FALSE(line.alignment.has_value());
    // Added before any span is read, so a line without visible text still counts as an empty Line.
    // The reference holds because out does not grow again until the next line.
    Line& runs_of_line = out.emplace_back();
    for (const StyledSpan& span : line.spans) {
      // Skipped before the merge test, so an empty span between two spans of one style does not
      // split their run.
      if (span.content.empty()) continue;
      if (!runs_of_line.empty() && runs_of_line.back().style == span.style) {
        runs_of_line.back().text += span.content;
      } else {
        runs_of_line.push_back({span.content, span.style});
      }
    }
  }
  return out;
}

// Only for failure messages. A foreground colour is printed as its kind, so two different colours
// of one kind read alike here although the comparison tells them apart.
std::string describe(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& line : lines) {
    out += "[";
    for (const Run& run : line) {
      out += "\"" + run.text + "\"";
      if (run.style.fg) out += " fg" + std::to_string(static_cast<int>(run.style.fg->kind()));
      if (!run.style.add_modifier.empty()) out += " +" + std::to_string(run.style.add_modifier.bits());
      out += "; ";
    }
    out += "]\n";
  }
  return out;
}

// The expected styles are spelled out here instead of being shared with the writer, so a change to
// the writer's own constants makes cases fail.
const TextStyle kPlain{};
const TextStyle kBold = TextStyle{}.add(Modifiers::BOLD);
const TextStyle kCyan = TextStyle{}.with_fg(TermColor::Cyan);
const TextStyle kGreen = TextStyle{}.with_fg(TermColor::Green);
const TextStyle kGray = TextStyle{}.with_fg(TermColor::DarkGray);
// No runs at all, which is what a separator line becomes once it has gone through runs().
const Line kBlank{};

// Must repeat the character as often as thematic_break() does, 39 times.
std::string rule() {
  std::string text;
  for (int i = 0; i < 39; ++i) text += "\u2500";
  return text;
}

// The name becomes part of the test's name, so it has to be unique in the suite and made of
// letters and digits. The outer list of expected holds lines and the inner one runs, so {} means
// no lines at all while a kBlank entry is one empty line.
struct RenderCase {
  const char* name;
  std::string markdown;
  std::vector<Line> expected;
};

class MarkdownToLinesTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(MarkdownToLinesTest, RendersLinesAndStyles) {
  const RenderCase& c = GetParam();
  const std::vector<Line> got = runs(markdown_to_lines(c.markdown));
  EXPECT_EQ(got, c.expected) << "got:\n" << describe(got) << "expected:\n" << describe(c.expected);
}

// Some results follow from the order in which the writer works. A fence writes the separator
// before it above itself on opening, so an empty fence after a paragraph still leaves one blank
// line. An ordered list takes only its first number from the source, so 3 and 8 show as 3 and 4.
// Table widths count terminal columns: two wide characters take 4, and with a space on each side
// the border above them has 6 dashes.
INSTANTIATE_TEST_SUITE_P(
    Elements, MarkdownToLinesTest,
    ::testing::Values(
        RenderCase{"Empty", "", {}},
        RenderCase{"BlankLinesOnly", "\n\n   \n", {}},
        RenderCase{"SoftBreakStartsALine", "Hello\nworld", {{{"Hello", kPlain}}, {{"world", kPlain}}}},
        RenderCase{"HardBreakStartsALine", "a  \nb", {{{"a", kPlain}}, {{"b", kPlain}}}},
        RenderCase{"ParagraphsSeparatedByOneBlank", "a\n\nb", {{{"a", kPlain}}, kBlank, {{"b", kPlain}}}},
        RenderCase{"HeadingOne", "# Title", {{{"Title", kBold.add(Modifiers::UNDERLINED)}}}},
        RenderCase{"HeadingTwo", "## T", {{{"T", kBold}}}},
        RenderCase{"HeadingThree", "### T", {{{"T", kBold.add(Modifiers::ITALIC)}}}},
        RenderCase{"HeadingFour", "#### T", {{{"T", kBold}}}},
        RenderCase{"SetextHeading", "T\n===", {{{"T", kBold.add(Modifiers::UNDERLINED)}}}},
        RenderCase{"HeadingInQuoteIsNotGreen", "> # H\n> p", {{{"H", kBold.add(Modifiers::UNDERLINED)}}, kBlank, {{"p", kGreen}}}},
        RenderCase{"TightBullets", "- a\n- b", {{{"\u2022 a", kPlain}}, {{"\u2022 b", kPlain}}}},
        RenderCase{"NestedBullets", "- a\n  - b", {{{"\u2022 a", kPlain}}, {{"  \u2022 b", kPlain}}}},
        RenderCase{"OrderedCountsFromTheFirstNumber", "3. x\n8. y", {{{"3. x", kPlain}}, {{"4. y", kPlain}}}},
        RenderCase{"TaskListNotRecognised", "- [ ] task", {{{"\u2022 [ ] task", kPlain}}}},
        RenderCase{"LooseItemSecondParagraph", "- a\n\n  b", {{{"\u2022 a", kPlain}}, kBlank, {{"b", kPlain}}}},
        RenderCase{"MarkerTakesTheQuoteColour", "> - a", {{{"\u2022 a", kGreen}}}},
        RenderCase{"TightItemHoldingAQuote", "- a\n  > q", {{{"\u2022 a", kPlain}}, {{"q", kGreen}}}},
        RenderCase{"TightItemHoldingAFence", "- a\n  ```\n  x\n  ```\n- b",
                   {{{"\u2022 a", kPlain}}, {{"x", kCyan}}, {{"\u2022 b", kPlain}}}},
        RenderCase{"StrongAroundEmphasis", "**bold _both_**",
                   {{{"bold ", kBold}, {"both", kBold.add(Modifiers::ITALIC)}}}},
        RenderCase{"DoubleTildeStrikethrough", "~~gone~~", {{{"gone", TextStyle{}.add(Modifiers::CROSSED_OUT)}}}},
        RenderCase{"SingleTildeStrikethrough", "~gone~", {{{"gone", TextStyle{}.add(Modifiers::CROSSED_OUT)}}}},
        RenderCase{"SuperscriptStaysLiteral", "^up^", {{{"^up^", kPlain}}}},
        RenderCase{"LinkShowsOnlyItsText", "[text](page.md)",
                   {{{"text", kCyan.add(Modifiers::UNDERLINED)}}}},
        RenderCase{"InlineCodeKeepsBackticks", "`x`", {{{"`x`", kCyan}}}},
        RenderCase{"ThematicBreak", "***", {{{rule(), kGray}}}},
        RenderCase{"ThematicBreakAfterABlock", "p\n\n***", {{{"p", kPlain}}, kBlank, {{rule(), kGray}}}},
        RenderCase{"FenceWithoutLanguage", "```\nx\n\ny\n```",
                   {{{"x", kCyan}}, kBlank, {{"y", kCyan}}}},
        RenderCase{"EmptyFence", "```\n```", {}},
        RenderCase{"IndentedCode", "    x\r\n    y", {{{"x", kCyan}}, {{"y", kCyan}}}},
        RenderCase{"EmptyFenceAfterParagraphLeavesTheSeparator", "p\n\n```\n```", {{{"p", kPlain}}, kBlank}},
        RenderCase{"Table", "| a | bb |\n|---|---|\n| ccc | d |",
                   {{{"+-----+----+", kGray}},
                    {{"|", kGray}, {" a   ", kPlain}, {"|", kGray}, {" bb ", kPlain}, {"|", kGray}},
                    {{"+-----+----+", kGray}},
                    {{"|", kGray}, {" ccc ", kPlain}, {"|", kGray}, {" d  ", kPlain}, {"|", kGray}},
                    {{"+-----+----+", kGray}}}},
        RenderCase{"TableWithoutBody", "| a |\n|---|",
                   {{{"+---+", kGray}},
                    {{"|", kGray}, {" a ", kPlain}, {"|", kGray}},
                    {{"+---+", kGray}},
                    {{"+---+", kGray}}}},
        RenderCase{"TableCellsArePlainAndWideCharactersCountTwo", "| *\u65e5\u672c* | `b` |\n|---|---|\n| x |",
                   {{{"+------+-----+", kGray}},
                    {{"|", kGray}, {" \u65e5\u672c ", kPlain}, {"|", kGray}, {" `b` ", kPlain}, {"|", kGray}},
                    {{"+------+-----+", kGray}},
                    {{"|", kGray}, {" x    ", kPlain}, {"|", kGray}, {"     ", kPlain}, {"|", kGray}},
                    {{"+------+-----+", kGray}}}},
        RenderCase{"HtmlBlockDropped", "<div>\nhidden\n</div>", {}},
        RenderCase{"InlineHtmlDropped", "x <b>y</b> z", {{{"x y z", kPlain}}}},
        RenderCase{"ImageShowsItsAltText", "![alt](a.png)", {{{"alt", kPlain}}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The lines after a block are counted before the blocks are highlighted: a block given more or
// fewer lines than it has stays plain, and nothing after it moves.
TEST(MarkdownHighlighterTest, ABlockGivenTheWrongNumberOfLinesStaysPlain) {
  // Returns one line for the block called "short", which has two, and three for the other, which
  // does have three. Only the second answer fits its block.
  const CodeHighlighter highlight = each_block([](std::optional<std::string_view> language, std::string_view code)
      -> std::optional<std::vector<StyledLine>> {
    std::vector<StyledLine> lines(language == "short" ? 1 : 3);
    // Each line gets the first character of the whole block, so an accepted block shows "c" three
    // times instead of c, d, e. That proves the lines came from the callback.
    for (StyledLine& line : lines) line.push(std::string(code.substr(0, 1)), TextStyle{}.with_fg(TermColor::rgb(1, 2, 3)));
    return lines;
  });
  const auto lines = markdown_to_lines("```short\na\nb\n```\n\n```three\nc\nd\ne\n```\n\nafter\n", highlight);
  const TextStyle hl = TextStyle{}.with_fg(TermColor::rgb(1, 2, 3));
  // The refused block keeps its two cyan lines, so "after" is still the eighth line, behind 2 + 1
  // + 3 + 1 others.
  const std::vector<Line> expected{{{"a", kCyan}}, {{"b", kCyan}}, kBlank, {{"c", hl}}, {{"c", hl}}, {{"c", hl}},
                                   kBlank, {{"after", kPlain}}};
  EXPECT_EQ(runs(lines), expected) << describe(runs(lines));
}

TEST(MarkdownHighlighterTest, GetsTheWholeInfoStringAndItsLinesAreUsed) {
  // Holds copies, because the views given to the callback point into text the writer drops once
  // highlighting is done.
  std::vector<std::pair<std::optional<std::string>, std::string>> asked;
  const CodeHighlighter highlight = each_block([&](std::optional<std::string_view> language, std::string_view code)
      -> std::optional<std::vector<StyledLine>> {
    asked.emplace_back(language ? std::optional<std::string>(*language) : std::nullopt, std::string(code));
    // Declining a block leaves its plain cyan lines in place, as the last expected line shows.
    if (!language) return std::nullopt;
    StyledLine line;
    line.push("hl", TextStyle{}.with_fg(TermColor::rgb(1, 2, 3)));
    return std::vector<StyledLine>{line};
  });
  // The two blank lines at the end of the fence are cut before the callback sees the code, so it
  // gets "print(1)" and its single line matches the block's single line. The indented block has no
  // info string and arrives with no language.
  const auto lines = markdown_to_lines("```python ignore\nprint(1)\n\n\n```\n\n    plain\n", highlight);
  // Stops the test here on a mismatch, since the checks below index both entries.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].first, "python ignore");
  EXPECT_EQ(asked[0].second, "print(1)");
  EXPECT_EQ(asked[1].first, std::nullopt);
  EXPECT_EQ(asked[1].second, "plain");
  const std::vector<Line> expected{{{"hl", TextStyle{}.with_fg(TermColor::rgb(1, 2, 3))}}, kBlank, {{"plain", kCyan}}};
  EXPECT_EQ(runs(lines), expected) << describe(runs(lines));
}

TEST(MarkdownTableRowTest, PadsMissingCellsToTheColumnWidths) {
  // Two columns but one cell. The row has 2 * 2 + 1 = 5 spans: "ab" is padded to 3 columns, and
  // the missing cell becomes one column of padding between its two spaces.
  const StyledLine row = render_table_row({3, 1}, kGray, kPlain, {"ab"});
  ASSERT_EQ(row.spans.size(), 5u);
  EXPECT_EQ(row.text(), "| ab  |   |");
  EXPECT_EQ(row.spans[0].style, kGray);
  EXPECT_EQ(row.spans[1].style, kPlain);
}

// Compares the StyledLine values directly instead of through runs(), so even the split into spans
// has to be the same both times.
TEST(MarkdownToLinesTest, SameTextSameLines) {
  const std::string text = "# T\n\n- a\n  1. b\n\n| x |\n|---|\n| y |\n\n```c\nint\n```\n> q *e*";
  EXPECT_EQ(markdown_to_lines(text), markdown_to_lines(text));
}

// Every item starts a line whatever its depth, so a text of nested markers ("- - - … x") only
// stays linear in its length when the indent stops growing: past kMaxListIndentLevels lists
// are indented as deep as that.
TEST(MarkdownNestingTest, NestedMarkersIndentNoDeeperThanTheCap) {
  // Two spaces for each level at the cap, the longest indent a line may have. It serves only for
  // the size bound at the end of the loop.
  const std::string cap_indent(2 * kMaxListIndentLevels, ' ');
  struct Case {
    const char* name;
    std::string marker;  // one level, as the source writes it
    std::string shown;   // the marker as the renderer shows it, at every depth
  };
  const Case cases[] = {{"bullets", "- ", "\u2022 "}, {"stars", "* ", "\u2022 "}, {"numbers", "1. ", "1. "},
                        {"quoted bullets", "> - ", "\u2022 "}};
  for (const Case& c : cases) {
    // The outermost item has no indent, so a depth of one more than the cap is the first at which
    // the last item gets the full capped indent. The depth of 3000 shows what growth would cost:
    // without a cap the indents alone would add up to 3000 * 2999 = 8,997,000 spaces.
    for (const std::size_t depth : {std::size_t{3}, kMaxListIndentLevels + 1, std::size_t{3000}}) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += c.marker;
      text += "x";
      const std::vector<StyledLine> lines = markdown_to_lines(text);
      // Every marker has to give a line of its own, even where its item holds nothing but the next
      // list. It is an ASSERT because the loop below indexes lines by depth.
      ASSERT_EQ(lines.size(), depth) << c.name << " at depth " << depth;
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < depth; ++i) {
        // Line i belongs to an item with i lists open around it, and only the innermost one
        // carries the "x".
        const std::string indent(2 * std::min(i, kMaxListIndentLevels), ' ');
        const std::string expected = indent + c.shown + (i + 1 == depth ? "x" : "");
        ASSERT_EQ(lines[i].text(), expected) << c.name << " at depth " << depth << ", line " << i;
        bytes += lines[i].text().size();
      }
      // Each line may take the capped indent, its marker and one more byte for the "x", so the
      // total grows in step with the depth.
      EXPECT_LE(bytes, depth * (cap_indent.size() + c.shown.size() + 1)) << c.name;
    }
  }
}

// A list closing back to a shallow level is indented as that level again, the cap or not.
TEST(MarkdownNestingTest, ShallowItemsAfterDeepOnesKeepTheirIndent) {
  // The long run of markers sits inside item b, so "deep" has more lists around it than the cap
  // allows for. The later "- c" and "- d" then close back to the second and the first list.
  std::string text = "- a\n  - b\n    ";
  for (std::size_t i = 0; i < 2 * kMaxListIndentLevels; ++i) text += "- ";
  text += "deep\n  - c\n- d\n";
  const std::vector<StyledLine> lines = markdown_to_lines(text);
  // Guards the subtractions from lines.size() below, which is unsigned and would wrap on a short
  // result.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].text(), "\u2022 a");
  EXPECT_EQ(lines[1].text(), "  \u2022 b");
  // Counted from the end, because the number of lines before it depends on the cap.
  EXPECT_EQ(lines[lines.size() - 3].text(), std::string(2 * kMaxListIndentLevels, ' ') + "\u2022 deep");
  EXPECT_EQ(lines[lines.size() - 2].text(), "  \u2022 c");
  EXPECT_EQ(lines.back().text(), "\u2022 d");
}

}  // namespace
}  // namespace zarn::tui::render
