#include "tui/render/long_paragraph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/render/styled_runs_test_support.hpp"

namespace zarn::tui::render {
namespace {

// A paragraph too long to parse whole renders as the whole parse would: the same text in the
// same looks, whichever markup its sentences carry.
TEST(LongParagraph, RendersInPiecesAsItWouldWhole) {
  const char* sentences[] = {
      "The agent goes on about what it found in `module_7`, **why** it matters and what is next.",
      "Plain words with *emphasis*, snake_case_names, a [link](https://example.com/a_b) and ~~struck~~ text.",
      "Escaped \\*stars\\* and `` code with ` inside `` and <https://example.com> then more.",
  };
  for (const char* sentence : sentences) {
    const std::string whole_text = repeated(sentence, 4 * 1024);  // short: parsed whole
    const std::string long_text = repeated(sentence, kLongParagraphBytes + 100 * 1024);
    const std::vector<StyledLine> whole = markdown_to_lines("# Title\n\n" + whole_text + "\n\nAfter.\n");
    const std::vector<StyledLine> pieces = markdown_to_lines("# Title\n\n" + long_text + "\n\nAfter.\n");
    ASSERT_EQ(pieces.size(), whole.size()) << sentence;
    EXPECT_EQ(pieces[0], whole[0]);
    EXPECT_EQ(pieces.back(), whole.back());
    // The long line is the short one's pattern carried on, across every cut: each of its runs
    // is one the whole parse gives, and its text is the sentences' rendered text repeated.
    const auto short_runs = runs(whole[2]);
    const auto long_runs = runs(pieces[2]);
    ASSERT_GT(long_runs.size(), 10 * short_runs.size()) << sentence;
    for (std::size_t i = 0; i < long_runs.size(); ++i) {
      ASSERT_NE(std::find(short_runs.begin(), short_runs.end(), long_runs[i]), short_runs.end())
          << sentence << " run " << i << ": " << long_runs[i].second;
    }
    const std::string one = markdown_to_lines(sentence).front().text();
    const std::size_t count = (long_text.size() + 1) / (std::string_view(sentence).size() + 1);
    EXPECT_EQ(pieces[2].text(), repeated(one, count * (one.size() + 1) - 1)) << sentence;
  }
}

TEST(LongParagraph, OnlyAParagraphNothingElseCanReachIsTaken) {
  const std::string line = std::string("Words ") + std::string(kLongParagraphBytes, 'x');
  const struct {
    const char* name;
    std::string text;
    bool found;
  } cases[] = {
      {"alone", line + "\n", true},
      {"after a block and an empty line, before one", "# T\n\n" + line + "\n\nnext\n", true},
      {"right after a line of its own paragraph", "intro\n" + line + "\n", false},
      {"followed by a line of the same paragraph", line + "\nmore\n", false},
      {"a list item", "- " + line + "\n", false},
      {"after an open fence", "```\n\n" + line + "\n", false},
      {"after an HTML block", "<!--\n\n" + line + "\n", false},
      {"with a link definition anywhere", line + "\n\n[a]: https://example.com\n", false},
      {"with a carriage return", line + "\r\n", false},
      {"short", "Words\n", false},
  };
  for (const auto& c : cases) {
    const auto found = find_long_paragraph(c.text);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found && c.found) {
      EXPECT_EQ(c.text.substr(found->begin, line.size()), line) << c.name;
    }
  }
}

TEST(LongParagraph, PiecesEndBeforeAWordWithNothingOpen) {
  std::string paragraph = std::string(kParagraphPieceBytes - 2, 'a') + " `code span with words` and **bold words** end";
  const std::size_t end = piece_end(paragraph, 0);
  ASSERT_LT(end, paragraph.size());
  EXPECT_EQ(paragraph.substr(end, 3), "and");
  // No clean cut within four pieces: the rest goes whole.
  const std::string open = std::string(kParagraphPieceBytes, 'a') + " `" + std::string(4 * kParagraphPieceBytes, ' ');
  EXPECT_EQ(piece_end(open, 0), open.size());
  EXPECT_EQ(piece_end("short text", 0), std::string("short text").size());
}

}  // namespace
}  // namespace zarn::tui::render
