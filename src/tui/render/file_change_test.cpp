/*
 * Checks rendered rows from JSON arguments through to text and styles, and the language chosen for
 * a path. Nearly all rendering goes through the overload that takes a palette, so the expected
 * colours do not depend on the terminal the tests run in. Tests that care only about layout
 * compare plain text through a helper that also checks the indent; the others look at spans by
 * position: indent, number, sign, then text.
 */
#include "tui/render/file_change.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/terminal/styled_line_test_support.hpp"

namespace zarn::tui::render {
namespace {

constexpr TextStyle kDim = TextStyle{}.add(Modifiers::DIM);
const StyledSpan kIndent{"    ", {}};
const DiffPalette kTrueColor = diff_palette(ColorDepth::TrueColor);
const DiffPalette kIndexed = diff_palette(ColorDepth::Ansi256);
// Rows drawn with this palette are expected to have no background at all.
const DiffPalette kNoTint = diff_palette(ColorDepth::Ansi16);

// Built through the JSON library so that newlines and quotes in the texts are escaped properly.
std::string edit_args(const std::string& path, const std::string& old_text, const std::string& new_text) {
  return nlohmann::json{{"file_path", path}, {"old_string", old_text}, {"new_string", new_text}}.dump();
}

std::string write_args(const std::string& path, const std::string& content) {
  return nlohmann::json{{"file_path", path}, {"content", content}}.dump();
}

// Both ends are included, and the last line also ends in a newline.
std::string numbered_lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Each row's text without the indent.
std::vector<std::string> row_texts(const std::vector<StyledLine>& rows) {
  std::vector<std::string> out;
  for (const StyledLine& row : rows) {
    EXPECT_FALSE(row.spans.empty());
    // The failure is already recorded above; skipping the row keeps `spans[0]` from reading an
    // empty vector.
    if (row.spans.empty()) continue;
    EXPECT_EQ(row.spans[0], kIndent);
    out.push_back(row.text().substr(4));
  }
  return out;
}

// Both rows show number 1, since a deletion is numbered in the old text and an insertion in the
// new. The tint must be on the row's own style as well as on the sign and text spans, while the
// indent and number spans carry none.
TEST(RenderFileChangeTest, OneLineReplacedSpanBySpan) {
  const std::vector<StyledLine> rows = render_file_change("edit_file", edit_args("notes.txt", "a\n", "b\n"), 80, kTrueColor);
  const TermColor remove_tint = TermColor::rgb(74, 34, 29);
  const TermColor insert_tint = TermColor::rgb(33, 58, 43);
  const TextStyle red = with_bg(TextStyle{}.with_fg(TermColor::Red), remove_tint);
  const TextStyle green = with_bg(TextStyle{}.with_fg(TermColor::Green), insert_tint);
  const std::vector<StyledLine> expected{
      StyledLine({kIndent, {"1 ", kDim}, {"-", red}, {"a", red}}, with_bg({}, remove_tint)),
      StyledLine({kIndent, {"1 ", kDim}, {"+", green}, {"b", green}}, with_bg({}, insert_tint)),
  };
  EXPECT_EQ(rows, expected);
}

TEST(RenderFileChangeTest, TenWrittenLinesHaveAGutterOfTwo) {
  const std::vector<StyledLine> rows = render_file_change("write_file", write_args("notes", numbered_lines(1, 10)), 80, kIndexed);
  std::vector<std::string> expected;
  // The largest number, 10, makes the gutter two wide, so 1 to 9 are padded on the left.
  for (int i = 1; i <= 10; ++i) expected.push_back((i < 10 ? " " : "") + std::to_string(i) + " +line " + std::to_string(i));
  EXPECT_EQ(row_texts(rows), expected);
  for (const StyledLine& row : rows) EXPECT_EQ(row.style.bg, TermColor::indexed(22));
}

TEST(RenderFileChangeTest, HunksAreSeparatedByADimEllipsisInTheSignColumn) {
  std::string changed = numbered_lines(1, 20);
  changed.replace(changed.find("line 2\n"), 7, "two\n");
  changed.replace(changed.find("line 15\n"), 8, "fifteen\n");
  const std::vector<StyledLine> rows =
      render_file_change("edit_file", edit_args("x", numbered_lines(1, 20), changed), 80, kIndexed);
  const std::vector<std::string> expected{
      " 1  line 1",  " 2 -line 2", " 2 +two", " 3  line 3", " 4  line 4", " 5  line 5",
      "   ⋮",
      "12  line 12", "13  line 13", "14  line 14", "15 -line 15", "15 +fifteen",
      "16  line 16", "17  line 17", "18  line 18",
  };
  EXPECT_EQ(row_texts(rows), expected);
  ASSERT_EQ(rows.size(), expected.size());
  // A gutter of two plus its space makes three blanks before the separator.
  EXPECT_EQ(rows[6], StyledLine({kIndent, {"   ", kDim}, {"⋮", kDim}}));
}

TEST(RenderFileChangeTest, NothingToShow) {
  struct Case {
    const char* what;
    const char* tool;
    std::string arguments;
  };
  // Covers each way out before a row is drawn: no text on either side, equal texts, a tool name
  // that does not match exactly, and arguments that are not an object or do not parse.
  const Case cases[] = {
      {"empty content", "write_file", write_args("a.txt", "")},
      {"content missing", "write_file", R"({"file_path":"a.txt"})"},
      {"content not a string", "write_file", R"({"file_path":"a.txt","content":7})"},
      {"both strings empty", "edit_file", edit_args("a.txt", "", "")},
      {"both strings missing", "edit_file", R"({"file_path":"a.txt"})"},
      {"identical texts", "edit_file", edit_args("a.txt", "same\n", "same\n")},
      {"another tool", "read_file", write_args("a.txt", "text\n")},
      {"tool name in another case", "Write_File", write_args("a.txt", "text\n")},
      {"arguments an array", "write_file", R"([{"file_path":"a.txt","content":"x"}])"},
      {"arguments not JSON", "write_file", R"({"file_path":)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(render_file_change(c.tool, c.arguments, 80, kIndexed).empty()) << c.what;
    // The overload that finds the palette itself must agree.
    EXPECT_TRUE(render_file_change(c.tool, c.arguments, 80).empty()) << c.what;
  }
}

// The number used as a path gives no language, and the null old text counts as empty, so a lone
// insertion remains.
TEST(RenderFileChangeTest, MissingOrNonStringValuesCountAsEmpty) {
  const std::vector<StyledLine> rows =
      render_file_change("edit_file", R"({"file_path":3,"old_string":null,"new_string":"x"})", 80, kIndexed);
  EXPECT_EQ(row_texts(rows), (std::vector<std::string>{"1 +x"}));
}

TEST(RenderFileChangeTest, LongLineAtEightyColumnsWrapsInSeventyThreeColumnRows) {
  const std::vector<StyledLine> rows =
      render_file_change("write_file", write_args("long.txt", std::string(200, 'y') + "\n"), 80, kIndexed);
  ASSERT_EQ(rows.size(), 3u);
  // Of 80 columns the indent takes 4, the number and its space 2, and the sign 1, which leaves 73;
  // 200 characters then split into 73, 73 and 54.
  const std::size_t text_columns[] = {73, 73, 54};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<StyledSpan>& spans = rows[i].spans;
    EXPECT_EQ(spans[0], kIndent);
    // Continuation rows blank out number, space and sign in one span of three, so their text
    // starts in the same column as the first row's.
    EXPECT_EQ(spans[1], (StyledSpan{i == 0 ? "1 " : "   ", kDim}));
    EXPECT_EQ(spans.back().content, std::string(text_columns[i], 'y'));
    EXPECT_LE(rows[i].width(), 80u);
  }
}

TEST(RenderFileChangeTest, NarrowTerminalStillShowsTextOnEveryRow) {
  // After the indent these widths leave 0, 0 and 2 columns, less than the three that number, space
  // and sign need. Each row must still take one character, or wrapping would never get to the end.
  for (std::size_t width : {0u, 4u, 6u}) {
    const std::vector<StyledLine> rows = render_file_change("write_file", write_args("n", "abc\n"), width, kIndexed);
    EXPECT_EQ(row_texts(rows), (std::vector<std::string>{"1 +a", "   b", "   c"})) << width;
  }
}

TEST(RenderFileChangeTest, WithoutTintsSignsAndTextKeepTheirColours) {
  const std::vector<StyledLine> rows = render_file_change("edit_file", edit_args("a.txt", "a\n", "b\n"), 80, kNoTint);
  ASSERT_EQ(rows.size(), 2u);
  const TermColor colours[] = {TermColor::Red, TermColor::Green};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].style, TextStyle{});
    // Index 2 is the sign and index 3 the text; both keep the foreground colour that marks the
    // change.
    EXPECT_EQ(rows[i].spans[2].style, TextStyle{}.with_fg(colours[i]));
    EXPECT_EQ(rows[i].spans[3].style, TextStyle{}.with_fg(colours[i]));
  }
}

TEST(RenderFileChangeTest, TenThousandAndOneLinesAreTintedButPlain) {
  // The path has an extension, so the plain text here cannot be put down to a missing language.
  const std::vector<StyledLine> rows =
      render_file_change("write_file", write_args("big.rs", numbered_lines(1, 10'001)), 80, kIndexed);
  ASSERT_EQ(rows.size(), 10'001u);
  const TextStyle green = with_bg(TextStyle{}.with_fg(TermColor::Green), TermColor::indexed(22));
  for (const StyledLine& row : rows) {
    // Unhighlighted text stays in one span, which makes four with indent, number and sign.
    ASSERT_EQ(row.spans.size(), 4u);
    EXPECT_EQ(row.style.bg, TermColor::indexed(22));
    EXPECT_EQ(row.spans[3].style, green);
  }
  // The gutter is five wide for 10001, so the first row has four blanks of indent and four of
  // padding before its 1.
  EXPECT_EQ(rows.front().text(), "        1 +line 1");
  EXPECT_EQ(rows.back().text(), "    10001 +line 10001");
}

// The "\r" is part of the line's text and survives the removal of "\n"; the unterminated "b" still
// gets a row and a number of its own.
TEST(RenderFileChangeTest, CarriageReturnsStayAndLastLineWithoutNewline) {
  const std::vector<StyledLine> rows = render_file_change("write_file", write_args("w.txt", "a\r\nb"), 80, kIndexed);
  EXPECT_EQ(row_texts(rows), (std::vector<std::string>{"1 +a\r", "2 +b"}));
}

TEST(DiffLanguageTest, ExtensionOfTheFinalComponent) {
  struct Case {
    const char* path;
    const char* language;
  };
  // The extension comes back as written: "golang" is not turned into "go" here, as aliases are
  // resolved later by the highlighter. A dot in a directory name does not count, and an extension
  // that is not valid UTF-8 gives none.
  const Case cases[] = {
      {"src/main.rs", "rs"}, {"a.tar.gz", "gz"},   {"Makefile", ""},       {".bashrc", ""},
      {"dir.d/file", ""},    {"dir/.hidden.py", "py"}, {"", ""},           {"x.\xff", ""},
      {"name.", ""},         {"..", ""},           {"src/lib.golang", "golang"},
  };
  for (const Case& c : cases) EXPECT_EQ(diff_language(c.path), c.language) << c.path;
}

}  // namespace
}  // namespace zarn::tui::render
