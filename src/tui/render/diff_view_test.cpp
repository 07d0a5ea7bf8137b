/*
 * Covers the diff rows at two levels: wrap_spans alone with small widths, where each break can be
 * counted by hand, and render_diff with gutter, sign and tints around the wrapped text. Most
 * expectations are complete rows, spans and styles included. The last test instead tries a range
 * of widths and checks what must hold for all of them: no row too wide and no text lost.
 */
#include "tui/render/diff_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/styled_line_test_support.hpp"
#include "platform/text/display_width.hpp"

namespace zarn::tui::render {
namespace {

constexpr TextStyle kDim = TextStyle{}.add(Modifiers::DIM);
const TextStyle kRed = TextStyle{}.with_fg(TermColor::Red);
const TextStyle kGreen = TextStyle{}.with_fg(TermColor::Green);
// The 256-colour palette is used throughout, so expected tints are Indexed(22) for inserted and
// Indexed(52) for deleted rows.
const DiffPalette kIndexed = diff_palette(ColorDepth::Ansi256);

// Drops the styles but keeps the split into spans, so the table below also checks where a span is
// cut.
std::vector<std::vector<std::string>> texts(const std::vector<std::vector<StyledSpan>>& rows) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : rows) {
    out.emplace_back();
    for (const StyledSpan& span : row) out.back().push_back(span.content);
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(WrapSpansTest, RowsOfText) {
  struct Case {
    const char* what;
    std::vector<std::string> spans;
    std::size_t width;
    Rows rows;
  };
  // Wide characters count 2 columns and tabs 4: "ab" and a tab fill a row of 6, while "abcde"
  // leaves one column, too few for "好". The literal with \x01 is split in two because a following
  // "b" would be read as part of the escape.
  const Case cases[] = {
      {"empty input", {}, 5, {{}}},
      {"empty span", {""}, 5, {{}}},
      {"fits", {"abc"}, 5, {{"abc"}}},
      {"exactly full: no empty row after", {"abcdef"}, 3, {{"abc"}, {"def"}}},
      {"rest on the last row", {"abcdefg"}, 3, {{"abc"}, {"def"}, {"g"}}},
      {"spans share a row", {"ab", "cde"}, 4, {{"ab", "cd"}, {"e"}}},
      {"tab counts four and stays", {"ab\tcd"}, 6, {{"ab\t"}, {"cd"}}},
      {"tab that does not fit moves", {"abc\td"}, 6, {{"abc"}, {"\t", "d"}}},
      {"wide character at the row's end moves whole", {"abcde好f"}, 6, {{"abcde"}, {"好", "f"}}},
      {"wide character filling the row", {"abcd好f"}, 6, {{"abcd好"}, {"f"}}},
      {"character wider than the row", {"好好"}, 1, {{"好"}, {"好"}}},
      {"controls take no room", {"a\x01" "b\x7f"}, 2, {{"a\x01" "b\x7f"}}},
      {"width 0 is taken as 1", {"ab"}, 0, {{"a"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<StyledSpan> spans;
    for (const std::string& text : c.spans) spans.push_back({text, {}});
    EXPECT_EQ(texts(wrap_spans(spans, c.width)), c.rows);
  }
}

// The first row takes all of "abc" and one letter of the next span; the remaining four letters
// fill the second row exactly, without an empty row after it.
TEST(WrapSpansTest, PiecesKeepTheirSpansStyle) {
  const std::vector<StyledSpan> spans{{"abc", kRed}, {"defgh", kGreen}};
  const std::vector<std::vector<StyledSpan>> expected{{{"abc", kRed}, {"d", kGreen}}, {{"efgh", kGreen}}};
  EXPECT_EQ(wrap_spans(spans, 4), expected);
}

TEST(RenderDiffTest, LongInsertedLineWrapsUnderItsText) {
  // An 80-column terminal less the four-column indent; gutter width 1.
  const std::string text(200, 'x');
  const DiffLine line{.text = text, .line_number = 1, .width = 76, .gutter_width = 1, .kind = DiffLineKind::Insert};
  // The gutter takes 1 + 2 of the 76 columns, which leaves 73 for text, so 200 characters split
  // into 73, 73 and 54.
  const std::vector<StyledLine> rows = render_diff(line, kIndexed);
  const TextStyle tinted = with_bg(kGreen, TermColor::indexed(22));
  const std::vector<StyledLine> expected{
      StyledLine({{"1 ", kDim}, {"+", tinted}, {std::string(73, 'x'), tinted}}, with_bg({}, TermColor::indexed(22))),
      StyledLine({{"   ", kDim}, {std::string(73, 'x'), tinted}}, with_bg({}, TermColor::indexed(22))),
      StyledLine({{"   ", kDim}, {std::string(54, 'x'), tinted}}, with_bg({}, TermColor::indexed(22))),
  };
  EXPECT_EQ(rows, expected);
  for (const StyledLine& row : rows) EXPECT_LE(row.width(), 76u);
}

// With a gutter of 2, one-digit numbers are padded on the left and 12 fills it. A context line has
// neither a colour nor a tint, so its text and row styles stay at their defaults.
TEST(RenderDiffTest, GutterSignAndTintByKind) {
  struct Case {
    DiffLineKind kind;
    std::uint64_t number;
    std::string gutter;
    std::string sign;
    TextStyle text_style;
    TextStyle row_style;
  };
  const Case cases[] = {
      {DiffLineKind::Insert, 7, " 7 ", "+", with_bg(kGreen, TermColor::indexed(22)),
       with_bg({}, TermColor::indexed(22))},
      {DiffLineKind::Delete, 12, "12 ", "-", with_bg(kRed, TermColor::indexed(52)),
       with_bg({}, TermColor::indexed(52))},
      {DiffLineKind::Context, 3, " 3 ", " ", TextStyle{}, TextStyle{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    const DiffLine line{.text = "x = 1;", .line_number = c.number, .width = 40, .gutter_width = 2, .kind = c.kind};
    const std::vector<StyledLine> expected{
        StyledLine({{c.gutter, kDim}, {c.sign, c.text_style}, {"x = 1;", c.text_style}}, c.row_style)};
    EXPECT_EQ(render_diff(line, kIndexed), expected);
  }
}

TEST(RenderDiffTest, HighlightedSpansAreDimmedOnDeletedRowsOnly) {
  // This style explicitly removes DIM, so the expected deleted style holds only if that request is
  // cleared as well as DIM added.
  const TextStyle keyword = TextStyle{}.with_fg(TermColor::rgb(180, 142, 173)).remove(Modifiers::DIM);
  const std::vector<StyledSpan> highlighted{{"let", keyword}, {" x", {}}};
  const TextStyle dimmed = TextStyle{}.with_fg(TermColor::rgb(180, 142, 173)).add(Modifiers::DIM);
  struct Case {
    DiffLineKind kind;
    std::vector<StyledSpan> body;
  };
  const Case cases[] = {
      {DiffLineKind::Delete, {{"let", dimmed}, {" x", kDim}}},
      {DiffLineKind::Insert, highlighted},
      {DiffLineKind::Context, highlighted},
  };
  for (const Case& c : cases) {
    const DiffLine line{.text = "let x", .line_number = 1, .width = 40, .gutter_width = 1,
                        .highlighted = highlighted, .kind = c.kind};
    const std::vector<StyledLine> rows = render_diff(line, kIndexed);
    ASSERT_EQ(rows.size(), 1u);
    // The first two spans are the gutter and the sign; the rest is the highlighted body.
    const std::vector<StyledSpan> body(rows[0].spans.begin() + 2, rows[0].spans.end());
    EXPECT_EQ(body, c.body) << diff_sign(c.kind);
  }
}

// A gutter of 1 needs 3 columns, so width 4 leaves one for text and the smaller widths are raised
// to one. The result is therefore the same for all five, and each row is 4 columns wide.
TEST(RenderDiffTest, NarrowRowsStillCarryText) {
  for (std::size_t width : {0u, 1u, 2u, 3u, 4u}) {
    const DiffLine line{.text = "abc", .line_number = 5, .width = width, .gutter_width = 1, .kind = DiffLineKind::Insert};
    const std::vector<StyledLine> rows = render_diff(line, kIndexed);
    ASSERT_EQ(rows.size(), 3u) << width;
    EXPECT_EQ(rows[0].text(), "5 +a");
    EXPECT_EQ(rows[1].text(), "   b");
    EXPECT_EQ(rows[2].text(), "   c");
  }
}

TEST(RenderDiffTest, WrappedRowsNeverPassTheWidth) {
  const std::string text = "int\tmain() { return 好好好; } // ümlaut\x01 and more text to wrap around";
  // With a gutter of 2 the text gets width - 4 columns. Starting at 8 leaves 4, just enough for
  // the tab, so no character has to be placed in a row too narrow for it.
  for (std::size_t width = 8; width <= 40; ++width) {
    const DiffLine line{.text = text, .line_number = 10, .width = width, .gutter_width = 2, .kind = DiffLineKind::Delete};
    std::string joined;
    for (const StyledLine& row : render_diff(line, kIndexed)) {
      std::size_t columns = 0;
      for (std::size_t i = 1; i < row.spans.size(); ++i) {
        // The sign is the second span of the first row, while in continuation rows that place
        // holds text. The sample text has no "-", so this skips nothing but the sign.
        if (i == 1 && row.spans[1].content == "-") continue;
        joined += row.spans[i].content;
        // Tabs are charged 4 columns, the same as when wrapping.
        for (const char c : row.spans[i].content) columns += c == '\t' ? 4 : 0;
        columns += platform::text::display_width(row.spans[i].content);
      }
      EXPECT_LE(columns, width - 4) << width;
    }
    // The pieces put together must give the input again, so wrapping may neither drop nor repeat
    // anything, including the tab, the control character and the blanks at row ends.
    EXPECT_EQ(joined, text) << width;
  }
}

}  // namespace
}  // namespace zarn::tui::render
