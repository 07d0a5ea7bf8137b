#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tui/render/long_paragraph.hpp"
#include "tui/render/markdown.hpp"
#include "tui/render/markdown_stream.hpp"
#include "tui/render/styled_runs_test_support.hpp"

namespace zarn::tui::render {
namespace {

const std::string kSentence =
    "The agent goes on about what it found in `module_7`, **why** it matters and *what* is next.";

struct Streamed {
  std::vector<StyledLine> lines;  // as handed out, parts and all
  std::size_t shown_halfway = 0;  // the text handed out when half the answer had come
  std::size_t commits = 0;
};

// The answer pushed in deltas of `delta` bytes, committed whenever a commit is due, then finalised.
Streamed stream_of(const std::string& answer, std::size_t delta) {
  MarkdownStream stream;
  Streamed out;
  for (std::size_t at = 0; at < answer.size(); at += delta) {
    stream.push_delta(std::string_view(answer).substr(at, delta));
    if (stream.commit_due()) {
      ++out.commits;
      for (StyledLine& line : stream.commit_complete_lines()) out.lines.push_back(std::move(line));
    }
    if (at < answer.size() / 2 && at + delta >= answer.size() / 2) {
      for (const StyledLine& line : out.lines) out.shown_halfway += line.text().size();
    }
  }
  for (StyledLine& line : stream.finalize()) out.lines.push_back(std::move(line));
  return out;
}

// Parts joined into the lines they make; false when a part is out of place.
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

// A paragraph of megabytes on one line reaches the scrollback in parts while it streams, and
// the parts make the lines the whole answer renders to, whatever the deltas' size and whatever
// comes after the paragraph.
TEST(MarkdownStreamLongLine, PartsWhileItStreamsMakeTheWholeRendering) {
  const std::string paragraph = repeated(kSentence, 3 * kLongParagraphBytes);
  struct Case {
    const char* name;
    std::string answer;
    bool handed_out_early;
  };
  const std::vector<Case> cases = {
      {"between blocks", "# Title\n\n" + paragraph + "\n\nAfter.\n", true},
      {"first and last, no line feed", paragraph, true},
      {"its end and what follows in one delta", "Intro.\n\n" + paragraph + "\n\n- a\n- b\n", true},
      {"a stray backtick stops the parts", "Intro.\n\nOpen ` here " + paragraph + "\n\nAfter.\n", false},
      {"inside a list item: not a paragraph of its own", "- item\n\n  " + paragraph + "\n", false},
      {"inside a fence", "```\n" + paragraph + "\n```\n", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t delta : {std::size_t{64}, std::size_t{100} << 10}) {
      SCOPED_TRACE(std::string(c.name) + ", deltas of " + std::to_string(delta));
      const Streamed streamed = stream_of(c.answer, delta);
      std::vector<StyledLine> joined;
      ASSERT_TRUE(join_parts(streamed.lines, joined));
      EXPECT_EQ(looks(joined), looks(markdown_to_lines(c.answer)));
      if (c.handed_out_early) {
        EXPECT_GT(streamed.shown_halfway, c.answer.size() / 3);
        EXPECT_GE(streamed.lines.size(), joined.size() + 2) << "handed out in three parts or more";
      } else {
        EXPECT_EQ(streamed.lines.size(), joined.size()) << "handed out whole";
      }
    }
  }
}

// Markup left open in the middle of the line stops the parts there; the rest goes whole at the
// end, and the stream does not look for a cut again at every delta meanwhile.
TEST(MarkdownStreamLongLine, MarkupLeftOpenStopsThePartsWithoutACommitPerDelta) {
  const std::string paragraph = repeated(kSentence, kLongParagraphBytes) + " a stray ` and on " +
                                repeated("plain words only", 2 * kLongParagraphBytes);
  const std::string answer = paragraph + "\n\nAfter.\n";
  const Streamed streamed = stream_of(answer, 64);
  std::vector<StyledLine> joined;
  ASSERT_TRUE(join_parts(streamed.lines, joined));
  EXPECT_EQ(looks(joined), looks(markdown_to_lines(answer)));
  EXPECT_GE(streamed.lines.size(), joined.size() + 1) << "parts before the backtick";
  EXPECT_LT(streamed.commits, 40u) << "one commit per 128 KiB, not per delta";
}

// The paragraph ends at its line feed: a line right after it starts a paragraph of its own,
// where the whole answer would have carried the paragraph on in a line of it.
TEST(MarkdownStreamLongLine, TheParagraphEndsAtItsLineFeed) {
  const std::string paragraph = repeated(kSentence, 2 * kLongParagraphBytes);
  const Streamed streamed = stream_of(paragraph + "\nMore of it.\n", 4096);
  std::vector<StyledLine> joined;
  ASSERT_TRUE(join_parts(streamed.lines, joined));
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(runs(joined[0]), runs(markdown_to_lines(paragraph).front()));
  EXPECT_EQ(joined[1].text(), "");
  EXPECT_EQ(joined[2].text(), "More of it.");
}

}  // namespace
}  // namespace zarn::tui::render
