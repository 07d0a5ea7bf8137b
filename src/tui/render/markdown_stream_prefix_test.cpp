// The stream renders only its open blocks; what it hands out must be exactly what re-rendering
// the whole answer at every commit hands out, for every prefix of every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/whitespace.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/markdown_writer_test_support.hpp"
#include "tui/render/markdown_stream.hpp"
#include "tui/render/markdown_stream_test_support.hpp"

namespace zarn::tui::render {
namespace {

// Fences tagged "h…" come back highlighted, so that highlighted blocks take part too.
std::optional<std::vector<StyledLine>> tagged_highlight(std::optional<std::string_view> language, std::string_view code) {
  // An untagged fence or a tag not starting with h gives nullopt here, so one answer can mix
  // highlighted and unhighlighted blocks.
  if (!language || !language->starts_with('h')) return std::nullopt;
  std::vector<StyledLine> lines;
  // The number of lines is the number of line feeds plus one: "a\nb" gives two, "a\n" gives "a"
  // and an empty line, and empty code gives one empty line. On the last line end is npos, so the
  // length is huge and substr cuts it at the end of the code.
  for (std::size_t start = 0;;) {
    const std::size_t end = code.find('\n', start);
    lines.emplace_back().push(std::string(code.substr(start, end - start)), TextStyle{}.with_fg(TermColor::rgb(1, 2, 3)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A line without spans counts as blank too, since all_of holds for an empty range. Only spaces are
// skipped, whatever their style.
bool blank(const StyledLine& line) {
  return std::all_of(line.spans.begin(), line.spans.end(),
                     [](const StyledSpan& span) { return span.content.find_first_not_of(' ') == std::string::npos; });
}

// Both outer pipes are required, so "a | b" is no row here, and the size check keeps a lone "|"
// from serving as both ends.
bool table_row(std::string_view line) {
  line = platform::text::trim(line);
  return line.size() >= 2 && line.front() == '|' && line.back() == '|';
}

// The stream as it was first built: every commit renders the whole text up to its cut.
class WholeRerender {
 public:
  void push(std::string_view delta) { text_ += delta; }

  std::vector<StyledLine> commit() {
    const std::size_t last = text_.rfind('\n');
    if (last == std::string::npos) return {};
    std::size_t cut = last + 1;
    // Steps back over the table rows at the end, one line per round. With "Intro\n\n| a |\n" the
    // cut starts at 13, the row at 7 to 12 moves it to 7, and the empty line before stops it
    // there.
    while (cut > 0) {
      // With a cut of 1 the first line is empty and cut - 2 would wrap round, so that case counts
      // as having no earlier line feed.
      const std::size_t previous = cut >= 2 ? text_.rfind('\n', cut - 2) : std::string::npos;
      const std::size_t begin = previous == std::string::npos ? 0 : previous + 1;
      if (!table_row(std::string_view(text_).substr(begin, cut - 1 - begin))) break;
      cut = begin;
    }
    // Only table rows so far: both counters stay as they are, and the rows wait for a later commit
    // or the end.
    if (cut == 0) return {};
    const std::vector<StyledLine> lines = render(text_.substr(0, cut));
    // One blank line at the end is held back, as later text may still decide whether it stays. It
    // is not counted as emitted, so a later commit can hand it out.
    const std::size_t limit = !lines.empty() && blank(lines.back()) ? lines.size() - 1 : lines.size();
    std::vector<StyledLine> out;
    for (std::size_t i = emitted_; i < limit; ++i) out.push_back(lines[i]);
    // The count may also fall: "[foo]:\n" renders as one line, but "/url\n" after it makes both a
    // definition with no lines. Nothing is handed out then, and the next commit starts from the
    // lower count.
    emitted_ = limit;
    committed_ = cut;
    return out;
  }

  // What finalising now would hand out.
  std::vector<StyledLine> rest() const {
    if (text_.empty()) return {};
    const std::vector<StyledLine> lines = render(text_);
    if (lines.size() > emitted_) return {lines.begin() + static_cast<std::ptrdiff_t>(emitted_), lines.end()};
    // The rendering may have no new line although text is left: after a committed "Title\n", an
    // added "===" only turns that line into a heading. The uncommitted text is then rendered by
    // itself, unless it is just whitespace.
    const std::string tail = text_.substr(committed_);
    if (committed_ < text_.size() && !platform::text::trim(tail).empty()) return render(tail);
    return {};
  }

 private:
  static std::vector<StyledLine> render(std::string_view text) { return markdown_to_lines(text, each_block(tagged_highlight)); }
  std::string text_;
  // Lines of the latest committed rendering that count as handed out, less a blank held back;
  // committed_ is the length in bytes of the text behind them.
  std::size_t emitted_ = 0;
  std::size_t committed_ = 0;
};

// Streams `answer` in pieces of `piece` bytes and compares every commit, the unfinished lines
// after every piece and the final lines with those of the whole re-render.
void expect_same_as_whole_rerender(const std::string& answer, std::size_t piece) {
  MarkdownStream stream(each_block(tagged_highlight));
  WholeRerender whole;
  for (std::size_t at = 0; at < answer.size(); at += piece) {
    const std::string_view delta = std::string_view(answer).substr(at, piece);
    stream.push_delta(delta);
    whole.push(delta);
    // Both sides commit at the same moments, since the reference keeps no newline flag of its own
    // and their counters must advance together.
    if (MarkdownStreamProbe::has_newline(stream)) {
      // A failed ASSERT leaves only this function, so a caller that loops has to check for it.
      ASSERT_EQ(stream.commit_complete_lines(), whole.commit()) << "commit after " << at + delta.size() << " bytes";
    }
    ASSERT_EQ(stream.unfinished_lines(), whole.rest()) << "unfinished after " << at + delta.size() << " bytes";
  }
  EXPECT_EQ(stream.finalize(), whole.rest());
}

struct Answer {
  const char* name;
  std::string text;
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

class StreamedLikeWholeRerender : public ::testing::TestWithParam<Answer> {};

TEST_P(StreamedLikeWholeRerender, EveryPrefix) {
  // Single bytes stop at every prefix, even inside a marker or a CRLF pair; the larger pieces can
  // bring several line ends into one commit.
  for (const std::size_t piece : {1u, 5u, 12u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    expect_same_as_whole_rerender(GetParam().text, piece);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StreamedLikeWholeRerender,
    ::testing::Values(
        Answer{"Paragraphs", "One line\nand its soft break.\n\nSecond *para* with **bold**.\n\n# Heading\nafter\n"},
        Answer{"Tables", "Intro\n\n| a | bb |\n|---|---|\n| ccc | d |\n| e | f |\n\nBetween.\n"
                         "| x |\n|---|\n\n| only | head |\n|---|---|\nEnd | row\n\nlast\n"},
        Answer{"TableSplitOffAParagraph", "# Title\n\ntext\nmore\na|b\n-|-\nc|d\n\nafter\n"},
        Answer{"NestedLists", "- a\n- b\n  - c\n    - d\n  - e\n- f\n\n3. x\n8. y\n\n   more of y\n\n"
                              "- loose\n\n- list\n\n  ```\n  code in item\n  ```\n\npara\n\n* [ ] task\n"},
        Answer{"Fences", "```hs\nmain = pure ()\n\n```\n\nText\n\n```\n```\n\n    indented\n\n    more\n\n~~~ h\nx\n~~~\n"
                         "\n```py\nopen to the end\n"},
        Answer{"HeldBackBlankAndLimit", "a\n\n```\n\nnext\n\n***\n\n<div>\nhidden\n</div>\n\nafter html\n"},
        Answer{"SetextHeadings", "Title\n===\nnext\n\nSub\n---\n\n- item\n---\ntext\n"},
        Answer{"QuotesAndLaziness", "> quoted\nlazy line\n\n> > nested\n> back\n\nout\n> again\n"},
        Answer{"ReferenceDefinitions", "See [foo] and [bar].\n\n[foo]: /url\n\nNow [foo] links.\n\n- [bar]: /b\n\n[bar] too\n"
                                       "\n[multi\nline]: /m \"t\"\n\n[multi line]\n\nLater [foo]\n\nand [foo] again.\n"},
        Answer{"DefinitionShapedText", "Python:\n\n```py\nfor x in a[1:]:\n    pass\n```\n\n[not a def] here\n\nok\n"},
        Answer{"LineEndings", "crlf\r\nline\r\n\r\nnext\rblock\r\rafter\n\nend\n"},
        Answer{"ByteOrderMarkInside", "first\n\n\xEF\xBB\xBFsecond\n\n\xEF\xBB\xBF```\ncode\n```\n\nthird\n"},
        Answer{"HtmlBlocks", "<!-- a comment\n\nstill comment -->\n\npara <b>x</b>\n\n<custom>\ntext\n\nafter\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Answers put together at random from the kinds of lines above.
TEST(StreamedLikeWholeRerenderTest, GeneratedAnswers) {
  // The empty line is listed three times among 27 entries, so about one line in nine is empty and
  // blocks get closed often enough to vary.
  const std::vector<std::string> kinds = {
      "\n", "\n", "\n", "plain words\n", "more *words*\n", "# heading\n", "Setext\n", "===\n", "---\n",
      "- item\n", "  - nested\n", "1. first\n", "7. seventh\n", "> quote\n", "| a | b |\n", "|---|---|\n",
      "a | b\n", "```\n", "```h\n", "    indented\n", "[ref]: /url\n", "[ref] use\n", "<div>\n", "***\n",
      "\t tab\n", "text\r\n", "  continued\n"};
  // The fixed seed makes every run build the same answers, so a failure can be repeated.
  std::mt19937 random(20261216);
  for (int answer_number = 0; answer_number < 200; ++answer_number) {
    std::string answer;
    // Gives 5 to 34 lines; about half the answers then end without a line feed, which leaves text
    // for finalize.
    const std::size_t lines = 5 + random() % 30;
    for (std::size_t i = 0; i < lines; ++i) answer += kinds[random() % kinds.size()];
    if (random() % 2) answer += "unfinished";
    SCOPED_TRACE(answer);
    expect_same_as_whole_rerender(answer, 1 + random() % 13);
    // Stops at the first differing answer, whose text the trace above prints.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zarn::tui::render

namespace zarn::tui::render {
namespace {

// Paragraphs arriving a few at a time, as a busy connection hands them over.
TEST(StreamedLikeWholeRerenderTest, ParagraphsInLargePieces) {
  std::string answer;
  // A paragraph takes 30 bytes up to number 9 and 32 after that, 1902 in all. Pieces of 31
  // therefore drift across the paragraph ends, while pieces of 1000 bring the whole answer in two
  // commits.
  for (int n = 1; n <= 60; ++n) answer += "P" + std::to_string(n) + " paragraph number " + std::to_string(n) + " of 60.\n\n";
  for (const std::size_t piece : {31u, 64u, 100u, 250u, 1000u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    expect_same_as_whole_rerender(answer, piece);
  }
}

}  // namespace
}  // namespace zarn::tui::render
