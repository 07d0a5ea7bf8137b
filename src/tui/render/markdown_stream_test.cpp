#include "tui/render/markdown_stream.hpp"
#include "tui/render/markdown_writer_test_support.hpp"
#include "tui/render/markdown_stream_test_support.hpp"

#include "tui/render/highlight.hpp"
#include "tui/render/highlight_abi.hpp"
#include "tui/render/transcript_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zarn::tui::render {
namespace {

std::vector<std::string> texts(const std::vector<StyledLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text());
  return out;
}

enum class Then { kCommit, kFinalize };

// The delta is pushed, then the stream commits or is finalised and must hand out `lines`.
struct Step {
  std::string delta;
  Then then;
  std::vector<std::string> lines;
  std::optional<std::size_t> emitted_after = std::nullopt;
};

struct StreamCase {
  const char* name;
  std::vector<Step> steps;
};

class MarkdownStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(MarkdownStreamTest, HandsOutLinesAsTheyComplete) {
  MarkdownStream stream;
  std::size_t index = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++) + ": \"" + step.delta + "\"");
    stream.push_delta(step.delta);
    EXPECT_EQ(MarkdownStreamProbe::has_newline(stream), step.delta.find('\n') != std::string::npos);
    const std::vector<StyledLine> got =
        step.then == Then::kCommit ? stream.commit_complete_lines() : stream.finalize();
    EXPECT_FALSE(MarkdownStreamProbe::has_newline(stream));
    EXPECT_EQ(texts(got), step.lines);
    if (step.emitted_after) {
      EXPECT_EQ(MarkdownStreamProbe::emitted_lines(stream), *step.emitted_after);
    }
    if (step.then == Then::kFinalize) {
      EXPECT_TRUE(stream.text().empty());
      EXPECT_EQ(MarkdownStreamProbe::emitted_lines(stream), 0u);
      EXPECT_EQ(MarkdownStreamProbe::committed_bytes(stream), 0u);
    }
  }
}

constexpr Then C = Then::kCommit;
constexpr Then F = Then::kFinalize;

INSTANTIATE_TEST_SUITE_P(
    Streams, MarkdownStreamTest,
    ::testing::Values(
        StreamCase{"NothingBeforeTheFirstNewline",
                   {{"Hello wor", C, {}}, {"ld", C, {}}, {"\nNext", C, {"Hello world"}}, {"", F, {"Next"}}}},
        StreamCase{"SoftBreakLinesOneAtATime", {{"a\n", C, {"a"}}, {"b\n", C, {"b"}}, {"", F, {}}}},
        StreamCase{"CarriageReturnsAndATrailingParagraph",
                   {{"Hel", C, {}}, {"lo\nwor", C, {"Hello"}}, {"ld\r\n\nlast", C, {"world"}}, {"", F, {"", "last"}}}},
        StreamCase{"TableAppearsInOneCommit",
                   {{"Intro\n\n", C, {"Intro"}},
                    {"| a | bb |\n", C, {}},
                    {"|---|---|\n", C, {}},
                    {"| ccc | d |\n", C, {}},
                    {"\n", C, {"", "+-----+----+", "| a   | bb |", "+-----+----+", "| ccc | d  |", "+-----+----+"}},
                    {"", F, {}}}},
        StreamCase{"SeparatorComesWithTheNextBlock",
                   {{"Para\n\n", C, {"Para"}, 1}, {"Next\n", C, {"", "Next"}, 3}, {"", F, {}}}},
        StreamCase{"BlankBeforeAnEmptyFenceHeldBack", {{"a\n\n```\n", C, {"a"}, 1}, {"x\n", C, {"", "x"}}}},
        StreamCase{"CodeBlockGrowsLineByLine",
                   {{"```rust\n", C, {}},
                    {"fn a() {}\n", C, {"fn a() {}"}},
                    {"\n", C, {}},
                    {"x\n```\n", C, {"", "x"}},
                    {"after\n", C, {"", "after"}},
                    {"", F, {}}}},
        StreamCase{"FinalizeWithoutNewline", {{"abc", F, {"abc"}}}},
        StreamCase{"FinalizeAfterEverythingCommitted", {{"abc\n", C, {"abc"}}, {"", F, {}}}},
        StreamCase{"FinalizeEmpty", {{"", F, {}}}},
        StreamCase{"FinalizeTwiceStartsAfresh", {{"x\n", C, {"x"}}, {"", F, {}}, {"y", F, {"y"}}}},
        StreamCase{"HeadingUnderlineDoesNotRewriteTheLine",
                   {{"Title\n", C, {"Title"}}, {"===\n", C, {}, 1}, {"", F, {}}}},
        StreamCase{"UnfinishedRestIsRenderedOnItsOwn", {{"Title\n", C, {"Title"}}, {"===", F, {"==="}}}},
        StreamCase{"FewerLinesHandsOutFromTheNewCount",
                   {{"[foo]:\n", C, {"[foo]:"}, 1}, {"/url\n", C, {}, 0}, {"Next\n", C, {"Next"}, 1}, {"", F, {}}}},
        StreamCase{"AllRowsHeldBackLeavesTheStreamAlone", {{"| a |\n|---|\n", C, {}, 0}, {"", F, {"+---+", "| a |", "+---+", "+---+"}}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(MarkdownStreamTest, HasNewlineFollowsTheDeltas) {
  MarkdownStream stream;
  stream.push_delta("a");
  EXPECT_FALSE(MarkdownStreamProbe::has_newline(stream));
  stream.push_delta("b\nc");
  EXPECT_TRUE(MarkdownStreamProbe::has_newline(stream));
  stream.push_delta("d");
  EXPECT_TRUE(MarkdownStreamProbe::has_newline(stream));
  EXPECT_EQ(texts(stream.commit_complete_lines()), std::vector<std::string>{"ab"});
  EXPECT_FALSE(MarkdownStreamProbe::has_newline(stream));
  EXPECT_EQ(MarkdownStreamProbe::committed_bytes(stream), 3u);
  EXPECT_EQ(stream.text(), "ab\ncd");
}

// A highlighter that marks its lines and counts what it was asked.
struct CountingHighlighter {
  std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
  std::optional<std::vector<StyledLine>> operator()(std::optional<std::string_view> language, std::string_view code) const {
    asked->emplace_back(code);
    if (!language) return std::nullopt;
    std::vector<StyledLine> lines;
    for (std::size_t start = 0; start <= code.size();) {
      const std::size_t end = std::min(code.find('\n', start), code.size());
      lines.emplace_back().push(std::string(code.substr(start, end - start)), TextStyle{}.with_fg(TermColor::rgb(9, 9, 9)));
      start = end + 1;
    }
    return lines;
  }
};

// The cache asked for one block.
HighlightedCode highlight_one(CodeBlockCache& cache, std::optional<std::string_view> language, std::string_view code) {
  const CodeBlockText block{language, code};
  return std::move(cache.highlight(std::span(&block, 1)).front());
}

TEST(MarkdownStreamCacheTest, FinishedBlocksAreHighlightedOnceAndOutputIsUnchanged) {
  const CountingHighlighter counting;
  MarkdownStream stream(each_block(counting));
  const std::string answer = "Intro\n\n```py\none\ntwo\n```\n\nmiddle\n\n```py\nthree\n```\n\nend\nmore\nlines\n";
  std::vector<StyledLine> streamed;
  for (const char c : answer) {
    stream.push_delta(std::string(1, c));
    if (!MarkdownStreamProbe::has_newline(stream)) continue;
    for (StyledLine& line : stream.commit_complete_lines()) streamed.push_back(std::move(line));
  }
  for (StyledLine& line : stream.finalize()) streamed.push_back(std::move(line));

  EXPECT_EQ(streamed, markdown_to_lines(answer, each_block(CountingHighlighter{})));
  EXPECT_EQ(std::count(counting.asked->begin(), counting.asked->end(), "one\ntwo"), 1);
  EXPECT_EQ(std::count(counting.asked->begin(), counting.asked->end(), "three"), 1);
}

TEST(MarkdownStreamCacheTest, GrowingBlockKeepsOneEntryAndTheBoundHolds) {
  CodeBlockCache cache(each_block(CountingHighlighter{}), 1u << 20);
  std::string code;
  for (int i = 0; i < 50; ++i) {
    code += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(highlight_one(cache, "sh", code).has_value());
    EXPECT_EQ(MarkdownStreamProbe::entries(cache), 1u);
  }
  cache.clear();
  EXPECT_EQ(MarkdownStreamProbe::size_bytes(cache), 0u);

  CodeBlockCache small(each_block(CountingHighlighter{}), 4096);
  for (int i = 0; i < 200; ++i) {
    (void)highlight_one(small, "sh", "block " + std::to_string(i) + std::string(100, 'x'));
    EXPECT_LE(MarkdownStreamProbe::size_bytes(small), 4096u);
  }
  EXPECT_GT(MarkdownStreamProbe::entries(small), 1u);
  EXPECT_FALSE(highlight_one(small, std::nullopt, "plain").has_value());
}

// Sections of a heading, a paragraph, a list, a code fence and a table, numbered so that no two
// are alike, `count` times.
std::string sections(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    text += "## Step " + n + "\n\nThe module keeps **no copy** of item " + n + ", see [notes](https://e.com/" + n + ").\n\n";
    text += "- first of " + n + "\n  - nested\n- second\n\n```py\ndef f_" + n + "():\n    return " + n + "\n```\n\n";
    text += "| a | b |\n|---|---|\n| " + n + " | x |\n\n";
  }
  return text;
}

// All of `text` pushed at once, then what a commit (if `commit_first`) and the end hand out.
std::vector<StyledLine> streamed_at_once(MarkdownStream& stream, const std::string& text, bool commit_first) {
  stream.push_delta(text);
  std::vector<StyledLine> streamed;
  if (commit_first) streamed = stream.commit_complete_lines();
  for (StyledLine& line : stream.finalize()) streamed.push_back(std::move(line));
  return streamed;
}

// Much text at once (an answer arriving faster than it is shown) is rendered a step at a time;
// what comes out is the whole text's rendering, code highlighted in its place and markup over
// line ends read, whether the lines are committed first or all handed out at the end, and
// whatever stops the steps: a link definition before or after the links, one list longer than a
// step.
TEST(MarkdownStreamTest, MuchTextAtOnceRendersAsTheWholeDoes) {
  const std::size_t count = 4 * MarkdownStream::kRenderStepBytes / 200;
  std::string long_list;
  for (std::size_t i = 0; i < count * 2; ++i) long_list += "- item " + std::to_string(i) + " of a list that goes on\n";
  const std::pair<const char*, std::string> cases[] = {
      {"sections", sections(count)},
      {"a definition first", "[notes]: https://d.com\n\n" + sections(count)},
      {"a list longer than a step", sections(10) + long_list + "\n" + sections(10)},
      {"an unfinished end", sections(count) + "```py\nopen = 1"},
      {"a definition last", "See [notes] first.\n\n" + sections(count) + "[notes]: https://d.com\n"},
      {"links over line ends", [&] {
         std::string text;
         for (std::size_t i = 0; i < 6 * count; ++i) text += "Para " + std::to_string(i) + " [a\nb](x) and *c\nd*.\n\n";
         return text;
       }()},
      // Lines that look like the start of a block but lie inside one that goes on: a comment
      // over empty lines; a fence that a fence in a list item, closed with its item, hides.
      {"blocks over empty lines", [&] {
         std::string text;
         for (std::size_t i = 0; i < 3 * count; ++i) {
           text += "Para " + std::to_string(i) + "\n\n<!-- note\n\nHidden " + std::to_string(i) + "\n\n-->\n\n";
           text += "- item\n\n  ```\n  x\n\nAfter\n\n```\ncode\n\nWord " + std::to_string(i) + "\n```\n\n";
         }
         return text;
       }()},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const std::vector<StyledLine> whole = markdown_to_lines(text, each_block(CountingHighlighter{}));
    for (const bool commit_first : {true, false}) {
      MarkdownStream stream(each_block(CountingHighlighter{}));
      const std::vector<StyledLine> streamed = streamed_at_once(stream, text, commit_first);
      ASSERT_EQ(streamed.size(), whole.size()) << commit_first;
      EXPECT_TRUE(streamed == whole) << commit_first;
    }
  }
}

// A long answer streamed as it usually comes, in small deltas each committed when a commit is
// due: the stream lets go of what it handed out, so that it holds little more than its open end
// (the answer itself is kept by the conversation), and what comes out is still the whole
// rendering, whether the text ends in a table held back, an open fence or a link definition
// that keeps every block open.
TEST(MarkdownStreamTest, ALongAnswerIsHeldOnlyUntilHandedOut) {
  const std::size_t count = (std::size_t{3} << 20) / sections(1).size();
  struct Case {
    const char* name;
    std::string text;
    bool held_whole;  // nothing may be let go of
  };
  const Case cases[] = {
      {"sections", sections(count), false},
      {"a table at the end", sections(count) + "| a | b |\n|---|---|\n| c | d |\n", false},
      {"an open fence at the end", sections(count) + "```py\nopen = 1", false},
      {"a link definition", "See [notes].\n\n[notes]: https://d.com\n\n" + sections(count / 8), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarkdownStream stream(each_block(CountingHighlighter{}));
    std::vector<StyledLine> streamed;
    std::size_t held = 0;
    constexpr std::size_t kDelta = 16 << 10;
    for (std::size_t at = 0; at < c.text.size(); at += kDelta) {
      stream.push_delta(std::string_view(c.text).substr(at, kDelta));
      held = std::max(held, stream.text().size());
      if (!stream.commit_due()) continue;
      for (StyledLine& line : stream.commit_complete_lines()) streamed.push_back(std::move(line));
    }
    for (StyledLine& line : stream.finalize()) streamed.push_back(std::move(line));
    const std::vector<StyledLine> whole = markdown_to_lines(c.text, each_block(CountingHighlighter{}));
    ASSERT_EQ(streamed.size(), whole.size());
    EXPECT_TRUE(streamed == whole);
    if (c.held_whole) {
      EXPECT_EQ(held, c.text.size());
    } else {
      // What is let go of goes once there is a megabyte of it: two at most stay.
      EXPECT_LE(held, std::size_t{2} << 20);
    }
  }
}

// With the highlighter's threads, pieces of much text are rendered side by side and come out as
// one rendering of the whole, code highlighted.
TEST(MarkdownStreamTest, MuchTextRenderedSideBySideIsTheWholeRendering) {
  const Highlighter highlighter(std::string(ZARN_BINARY_DIR) + "/" + ZARN_HIGHLIGHT_PLUGIN_FILE);
  const CodeHighlighter whole_highlight = [&](std::span<const CodeBlockText> blocks) {
    return highlighter.highlight_code_blocks(blocks);
  };
  const std::string text = sections(8 * MarkdownStream::kRenderStepBytes / 200) + "Last words\n";
  const std::vector<StyledLine> whole = markdown_to_lines(text, whole_highlight);
  for (const bool commit_first : {true, false}) {
    MarkdownStream stream(highlighter);
    const std::vector<StyledLine> streamed = streamed_at_once(stream, text, commit_first);
    ASSERT_EQ(streamed.size(), whole.size()) << commit_first;
    EXPECT_TRUE(streamed == whole) << commit_first;
  }
  const auto highlighted = std::find_if(whole.begin(), whole.end(), [](const StyledLine& line) {
    return line.text().find("def f_3") != std::string::npos;
  });
  ASSERT_NE(highlighted, whole.end());
  EXPECT_GT(highlighted->spans.size(), 1u);
}

// An answer of nested markers streamed in small pieces, the way a model sends it: what the stream
// hands out, the unfinished end shown while it grows and the end of the answer are the whole
// rendering's lines, whose size grows in proportion to the answer's.
TEST(MarkdownStreamTest, NestedMarkersStreamToOutputInProportionToTheAnswer) {
  for (const std::size_t depth : {std::size_t{2000}, std::size_t{8000}}) {
    std::string answer;
    for (std::size_t i = 0; i < depth; ++i) answer += "- ";
    answer += "x\n\nThe end.\n";
    MarkdownStream stream;
    std::vector<StyledLine> streamed;
    std::size_t tail_bytes = 0;
    for (std::size_t at = 0; at < answer.size(); at += 12) {
      stream.push_delta(std::string_view(answer).substr(at, 12));
      if (at % 1200 == 0) {
        for (const StyledLine& line : stream.unfinished_lines()) tail_bytes = std::max(tail_bytes, line.text().size());
      }
      if (!MarkdownStreamProbe::has_newline(stream)) continue;
      for (StyledLine& line : stream.commit_complete_lines()) streamed.push_back(std::move(line));
    }
    for (StyledLine& line : stream.finalize()) streamed.push_back(std::move(line));

    EXPECT_EQ(streamed, markdown_to_lines(answer)) << depth;
    std::size_t bytes = 0;
    for (const StyledLine& line : streamed) bytes += line.text().size();
    // Every level gives a line of at most the capped indent, the marker and the text.
    EXPECT_LE(bytes, depth * (2 * kMaxListIndentLevels + 4) + 16) << depth;
    // Until its text comes, a line of markers alone reads as a thematic break: 39 rule characters.
    EXPECT_LE(tail_bytes, std::max<std::size_t>(2 * kMaxListIndentLevels + 4, 39 * 3)) << depth;
  }
}

StyledLine plain(std::string text) {
  StyledLine line;
  line.push(std::move(text));
  return line;
}

TEST(MarkdownStreamTest, TheTailOfAHugeOpenParagraphRendersOnlyItsEnd) {
  MarkdownStream stream;
  stream.push_delta("# Title\n\nFirst paragraph.\n\n");
  (void)stream.commit_complete_lines();
  stream.push_delta("Short **open** end");
  // Short open blocks: the tail is what finalize would hand out.
  EXPECT_EQ(texts(stream.unfinished_tail(64)), texts(stream.unfinished_lines()));

  std::string long_end;
  for (int i = 0; i < 200; ++i) long_end += " word" + std::to_string(i);
  stream.push_delta(long_end + " the end");
  const std::vector<std::string> tail = texts(stream.unfinished_tail(64));
  ASSERT_EQ(tail.size(), 1u);
  // From a word start within the last 64 bytes, to the end; nothing committed shows again.
  EXPECT_LE(tail.front().size(), 64u);
  EXPECT_TRUE(tail.front().ends_with("word199 the end")) << tail.front();
  EXPECT_FALSE(tail.front().starts_with(" ")) << tail.front();
  EXPECT_EQ(texts(stream.unfinished_lines()).back().substr(0, 18), "Short open end wor");
}

// What a stream with a finish hands out is what one without hands out, each line finished once:
// lines of pieces rendered side by side, of one step, the parts of a line of megabytes (a
// continuation is not indented, but dimmed), the unfinished tail and the end.
TEST(MarkdownStreamTest, EveryLineComesOutFinishedOnce) {
  const Highlighter highlighter(std::string(ZARN_BINARY_DIR) + "/" + ZARN_HIGHLIGHT_PLUGIN_FILE);
  std::string huge_line;
  while (huge_line.size() <= 3 * kPlainLineBytes) huge_line += "word **not bold** ";
  const std::pair<const char*, std::string> cases[] = {
      {"sections", sections(8 * MarkdownStream::kRenderStepBytes / 200) + "Last words\n"},
      {"a line of megabytes", sections(20) + huge_line + "\n\nAfter it.\n"},
  };
  // Deltas of `step` bytes, a commit whenever one is due, the tail looked at now and then.
  const auto streamed = [](MarkdownStream& stream, const std::string& text, std::size_t step) {
    std::vector<StyledLine> out;
    for (std::size_t at = 0; at < text.size(); at += step) {
      stream.push_delta(std::string_view(text).substr(at, step));
      if (at % (4 * step) == 0) {
        for (StyledLine& line : stream.unfinished_tail(4096)) out.push_back(std::move(line));
      }
      if (!stream.commit_due()) continue;
      for (StyledLine& line : stream.commit_complete_lines()) out.push_back(std::move(line));
    }
    for (StyledLine& line : stream.finalize()) out.push_back(std::move(line));
    return out;
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    for (const std::size_t step : {std::size_t{1} << 20, std::size_t{100'000}}) {
      MarkdownStream plain_stream(highlighter);
      const std::vector<StyledLine> plain = streamed(plain_stream, text, step);
      for (const LineFinish finish : {&indent_line, &indent_dim_line}) {
        MarkdownStream finished_stream(highlighter, finish);
        std::vector<StyledLine> expected;
        for (const StyledLine& line : plain) expected.push_back(finish(line));
        const std::vector<StyledLine> got = streamed(finished_stream, text, step);
        ASSERT_EQ(got.size(), expected.size()) << step;
        EXPECT_TRUE(got == expected) << step;
      }
    }
  }
}

TEST(StreamQueue, DrainsInOrder) {
  std::deque<QueuedLine> queue;
  const auto now = platform::runtime::MonoTime{};
  enqueue_lines(queue, {plain("a"), plain("b")}, now);
  enqueue_lines(queue, {plain("c")}, now + std::chrono::milliseconds(16));
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[1].queued_at, now);
  EXPECT_EQ(texts(drain_all(queue)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.empty());
  EXPECT_TRUE(drain_all(queue).empty());
}

}  // namespace
}  // namespace zarn::tui::render
