#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tui/render/markdown.hpp"
#include "tui/render/markdown_stream.hpp"
#include "tui/render/styled_runs_test_support.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::render {
namespace {

// Markup of every kind a cut could fall into, and a stray backtick and an arrow at the start.
const std::string kSentence =
    "It found `module_7`, **why words** matter, ~~struck words~~, snake_case _emphasis here_ and a "
    "[link](https://example.com/a_b \"a long title\") -> next.";
const std::string kParagraph = "A stray ` and -> first. " + repeated(kSentence, std::size_t{2} << 20);

struct Streamed {
  std::vector<StyledLine> lines;  // as handed out, parts and all
  std::size_t shown_halfway = 0;  // the text handed out when half the answer had come
  std::size_t held = 0;           // the most text the stream held at once
  std::size_t longest_tail = 0;   // the longest line of the unfinished end shown after a commit
};

constexpr std::size_t kTailWindow = std::size_t{32} << 10;

// The answer pushed in deltas of `delta` bytes, committed whenever a commit is due and its
// unfinished end then laid out as the session does, then finalised.
Streamed stream_of(const std::string& answer, std::size_t delta) {
  MarkdownStream stream;
  Streamed out;
  for (std::size_t at = 0; at < answer.size(); at += delta) {
    stream.push_delta(std::string_view(answer).substr(at, delta));
    out.held = std::max(out.held, stream.text().size());
    if (stream.commit_due()) {
      for (StyledLine& line : stream.commit_complete_lines()) out.lines.push_back(std::move(line));
      for (const StyledLine& line : stream.unfinished_tail(kTailWindow)) {
        out.longest_tail = std::max(out.longest_tail, line.text().size());
      }
    }
    if (at < answer.size() / 2 && at + delta >= answer.size() / 2) {
      for (const StyledLine& line : out.lines) out.shown_halfway += line.text().size();
    }
  }
  for (StyledLine& line : stream.finalize()) out.lines.push_back(std::move(line));
  return out;
}

// Parts joined into the lines they make, as the terminal writes them; false when a part is out
// of place.
bool join_parts(const std::vector<StyledLine>& parts, std::vector<StyledLine>& joined) {
  bool open = false;
  for (const StyledLine& part : parts) {
    if (part.continuation != open) return false;
    if (part.continuation) {
      joined.back().spans.insert(joined.back().spans.end(), part.spans.begin(), part.spans.end());
    } else {
      joined.push_back(part);
    }
    open = part.open;
    joined.back().open = joined.back().continuation = false;
  }
  return !open;
}

std::vector<std::vector<std::pair<TextStyle, std::string>>> looks(const std::vector<StyledLine>& lines) {
  std::vector<std::vector<std::pair<TextStyle, std::string>>> out;
  for (const StyledLine& line : lines) out.push_back(runs(line));
  return out;
}

// A paragraph of megabytes on one line reaches the scrollback in parts while it streams, and the
// answer reads there as the replay of the saved session shows it, whatever the deltas' size and
// whatever is around the paragraph: the paragraph as written, the rest as Markdown.
TEST(MarkdownStreamLongLine, ReadsLiveAsTheReplayShowsIt) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"between blocks", "# Title\n\n" + kParagraph + "\n\nAfter.\n"},
      {"first and last, no line feed", kParagraph},
      {"after a line of its paragraph, a setext underline after", "Intro words\n" + kParagraph + "\n===\n"},
      {"a table after", kParagraph + "\n| a | b |\n|---|---|\n| c | d |\n\nThe end.\n"},
      {"a line of its paragraph after", kParagraph + "\nmore words\n\n- a\n- b\n"},
      {"an item of a list", "- item\n- " + kParagraph + "\n- next\n"},
      {"a link definition before", "[a]: https://example.com\n\n[a] here\n\n" + kParagraph + "\n\n[a] again\n"},
      {"two of them", kParagraph + "\n" + kParagraph + "\n\nThe end.\n"},
  };
  for (const Case& c : cases) {
    const std::vector<StyledLine> replayed = indent_lines(markdown_to_lines(c.answer));
    for (const std::size_t delta : {std::size_t{256}, std::size_t{100} << 10, c.answer.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", deltas of " + std::to_string(delta));
      const Streamed streamed = stream_of(c.answer, delta);
      std::vector<StyledLine> live;
      ASSERT_TRUE(join_parts(indent_lines(streamed.lines), live));
      EXPECT_TRUE(looks(live) == looks(replayed)) << "the lines differ";
      EXPECT_LE(streamed.longest_tail, kTailWindow);
      if (delta < c.answer.size() / 4) {
        EXPECT_GT(streamed.shown_halfway, c.answer.size() / 3);
        EXPECT_GE(streamed.lines.size(), live.size() + 4) << "handed out in parts";
        // The parts handed out are let go of, the paragraph's start with them, but for a link
        // definition, which keeps every block open.
        if (!c.answer.starts_with("[a]:")) {
          EXPECT_LT(streamed.held, c.answer.size() * 3 / 4) << "held whole";
        }
      }
    }
  }
}

// Such a paragraph shows as written, on a line of its own; a short one is Markdown.
TEST(MarkdownStreamLongLine, TheParagraphIsItsTextAsWritten) {
  const std::vector<StyledLine> lines = markdown_to_lines("Intro words\n" + kParagraph + "\n**bold**\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text(), "Intro words");
  EXPECT_EQ(lines[1].text(), "");
  EXPECT_EQ(looks({lines[2]}), looks({StyledLine({{kParagraph, {}}})}));
  EXPECT_EQ(lines[3].text(), "");
  EXPECT_EQ(looks({lines[4]}), looks({StyledLine({{"bold", TextStyle{}.add(Modifiers::BOLD)}})}));

  const std::string quarter = repeated(kSentence, std::size_t{256} << 10);
  const std::vector<StyledLine> parsed = markdown_to_lines(quarter);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].text().find("**"), std::string::npos);
  EXPECT_GT(runs(parsed[0]).size(), 1000u);
}

// The blocks after such a line resume on the line the parser would number them, line ends of
// every kind counted, its own among them.
TEST(MarkdownStreamLongLine, BlocksAfterItResumeOnTheirLine) {
  const std::string text = "a\r\n\r\nstart\rmore " + kParagraph + "\r\n\r\nb\rc\n\nd\n";
  const BlockRendering rendering = render_markdown_blocks(text, {}, false);
  ASSERT_TRUE(rendering.last_resume_point.has_value());
  EXPECT_EQ(rendering.last_resume_point->source_line, 9u);
  EXPECT_EQ(rendering.last_resume_point->lines_before, 6u);
  EXPECT_TRUE(rendering.last_resume_point->blank_line_pending);
  EXPECT_EQ(rendering.lines.back().text(), "d");
}

}  // namespace
}  // namespace zarn::tui::render
