/*
 * Tests the line splitter, the diff writer and the reader, with fixed cases for exact output and
 * random texts for the rest. The random rounds apply the hunks to the old text and expect the new
 * one. There are two ways to apply: apply_hunks works on the printed text through parse_range,
 * without the reader, while apply_read_hunks takes what parse_unified_diff returned. The writer's
 * output is also held against the system's `diff -u`, by whole text first and by hunk sizes where
 * the alignments differ. The generators start from constant seeds.
 */
#include "tools/unified_diff.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <sstream>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools {
namespace {

using testing::TempDir;
using testing::write_bytes;

TEST(SplitDiffLinesTest, EveryKindOfBreakStaysWithItsLine) {
  // "\r\n" has to stay one break, not "a\r" followed by an empty line "\n".
  EXPECT_EQ(split_diff_lines("a\r\nb\nc\rd"), (std::vector<std::string_view>{"a\r\n", "b\n", "c\r", "d"}));
  EXPECT_TRUE(split_diff_lines("").empty());
  // A "\r" as the last byte has no next byte to look at and still ends its line.
  EXPECT_EQ(split_diff_lines("\r"), (std::vector<std::string_view>{"\r"}));
}

TEST(UnifiedDiffTest, RangesAndMarkers) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* diff;
  };
  const Case cases[] = {
      {"same\n", "same\n", ""},
      {"", "a\n", "--- f\n+++ f\n@@ -0,0 +1 @@\n+a\n"},
      {"a\n", "", "--- f\n+++ f\n@@ -1 +0,0 @@\n-a\n"},
      {"a\nb\n", "a\n", "--- f\n+++ f\n@@ -1,2 +1 @@\n a\n-b\n"},
      {"a\n", "a\nb", "--- f\n+++ f\n@@ -1 +1,2 @@\n a\n+b\n\\ No newline at end of file\n"},
      {"a", "a\n", "--- f\n+++ f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"1\n2\n3\n4\n5\n", "1\n2\nx\n3\n4\n5\n", "--- f\n+++ f\n@@ -1,5 +1,6 @@\n 1\n 2\n+x\n 3\n 4\n 5\n"},
      {"a\r\nb\r\n", "a\r\nc\r\n", "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(unified_diff(c.old_text, c.new_text, "f"), c.diff) << c.old_text;
}

// Line n holds the number n, so the ranges expected below can be read off the contents.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST(UnifiedDiffTest, SixUnchangedLinesJoinHunksSevenSplitThem) {
  // Changes at lines 2 and 9 leave 6 unchanged lines between them; at 2 and 10, seven.
  std::string old_text = numbered_lines(20);
  std::string joined = old_text, split = old_text;
  joined.replace(joined.find("2\n"), 2, "two\n");
  joined.replace(joined.find("\n9\n") + 1, 2, "nine\n");
  split.replace(split.find("2\n"), 2, "two\n");
  split.replace(split.find("\n10\n") + 1, 3, "ten\n");
  // Counts range lines by the break before them. The first one is found too, because the header
  // lines precede it; body lines have a sign before their text and cannot match.
  const auto hunks = [](const std::string& diff) {
    std::size_t count = 0;
    for (std::size_t at = diff.find("\n@@ "); at != std::string::npos; at = diff.find("\n@@ ", at + 1)) ++count;
    return count;
  };
  const std::string one = unified_diff(old_text, joined, "f");
  EXPECT_EQ(hunks(one), 1u) << one;
  EXPECT_NE(one.find("@@ -1,12 +1,12 @@\n"), std::string::npos) << one;
  const std::string two = unified_diff(old_text, split, "f");
  EXPECT_EQ(hunks(two), 2u) << two;
  EXPECT_NE(two.find("@@ -1,5 +1,5 @@\n"), std::string::npos) << two;
  EXPECT_NE(two.find("@@ -7,7 +7,7 @@\n"), std::string::npos) << two;
}

// What GNU diff prints for two files, from its first "@@" on.
std::string gnu_diff_hunks(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The quotes keep a path with blanks together as one shell argument.
  const std::string command = "diff -u '" + a.string() + "' '" + b.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  // The header lines hold paths and file times, which can never match ours, so they are cut off.
  // Equal files print nothing and give "".
  const std::size_t first = out.find("@@");
  return first == std::string::npos ? "" : out.substr(first);
}

// The same cut for our own diff, so that both sides can be compared as strings.
std::string from_first_hunk(const std::string& diff) {
  const std::size_t first = diff.find("@@");
  return first == std::string::npos ? "" : diff.substr(first);
}

// The numbers as printed; callers turn a start into an index themselves, as that depends on the
// count.
struct Range {
  std::size_t old_start, old_count, new_start, new_count;
};

// "@@ -3,7 +3,6 @@" at the start of `line`; a count left out is 1.
std::optional<Range> parse_range(std::string_view line) {
  // Without a comma substr(0, npos) takes the whole text: "3,7" gives 3 and 7, "3" gives 3 and 1.
  const auto side = [](std::string_view text, std::size_t& start, std::size_t& count) {
    const std::size_t comma = text.find(',');
    start = std::stoul(std::string(text.substr(0, comma)));
    count = comma == std::string_view::npos ? 1 : std::stoul(std::string(text.substr(comma + 1)));
  };
  // hunk_sizes passes every line in here and relies on nullopt to skip the body lines.
  if (!line.starts_with("@@ -")) return std::nullopt;
  const std::size_t plus = line.find(" +");
  const std::size_t close = line.find(" @@", plus);
  if (plus == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  Range range{};
  // In "@@ -3,7 +3,6 @@" `plus` is 7 and `close` is 12, so the sides are the 3 characters from 4
  // and the 3 from 9.
  side(line.substr(4, plus - 4), range.old_start, range.old_count);
  side(line.substr(plus + 2, close - plus - 2), range.new_start, range.new_count);
  return range;
}

// The sizes of each hunk: old count and new count per range line.
std::vector<std::pair<std::size_t, std::size_t>> hunk_sizes(const std::string& hunks) {
  std::vector<std::pair<std::size_t, std::size_t>> sizes;
  std::istringstream lines(hunks);
  for (std::string line; std::getline(lines, line);) {
    if (const auto range = parse_range(line)) sizes.emplace_back(range->old_count, range->new_count);
  }
  return sizes;
}

// Applies our hunks to `old_text`: the result must be the new text, and every context and removed
// line must be what the old text holds there.
std::string apply_hunks(const std::string& old_text, const std::string& hunks) {
  // Failures come back as a short text in place of the result, so the caller's comparison with the
  // new text fails and shows the reason.
  const auto old_lines = split_diff_lines(old_text);
  std::string out;
  std::size_t next_old = 0;  // index of the next old line not yet used
  std::size_t at = 0;
  while (at < hunks.size()) {
    // Lines are cut at "\n" only, which suits the texts of random_text; a text with lone "\r"
    // breaks would not fit here.
    const std::size_t line_end = hunks.find('\n', at);
    const auto range = parse_range(std::string_view(hunks).substr(at, line_end - at));
    if (!range) return "bad range line";
    // This is the number of old lines that precede the hunk: "-4,2" gives 3, "-4,0" gives 4.
    const std::size_t first = range->old_count == 0 ? range->old_start : range->old_start - 1;
    while (next_old < first) out += old_lines[next_old++];
    at = line_end + 1;
    while (at < hunks.size() && hunks[at] != '@') {
      const char kind = hunks[at];
      const std::size_t newline = hunks.find('\n', at);
      // Drops the sign and keeps the break: "+b\n" becomes "b\n".
      std::string body = hunks.substr(at + 1, newline + 1 - at - 1);
      at = newline + 1;
      // `at` may equal hunks.size() after the last line; compare allows that position and finds no
      // marker.
      if (hunks.compare(at, 2, "\\ ") == 0) {
        body.pop_back();
        at = hunks.find('\n', at) + 1;
      }
      // A marker is consumed together with its line, so one seen here opens a hunk or follows
      // another marker.
      if (kind == '\\') return "stray marker";
      if (kind == ' ' || kind == '-') {
        if (next_old >= old_lines.size() || old_lines[next_old] != body) return "context mismatch";
        ++next_old;
      }
      if (kind == ' ' || kind == '+') out += body;
    }
  }
  while (next_old < old_lines.size()) out += old_lines[next_old++];
  return out;
}

std::string random_text(std::mt19937& rng, int max_lines) {
  // Few distinct lines, so that repeated lines make the alignment work.
  static const char* const kPool[] = {"alpha\n", "beta\n", "gamma\n", "}\n", "\n", "    return x;\n"};
  // Picks 0 to 5 take a pool line, 6 to 9 a "line N" with N from 0 to 50. Each line ends in "\n";
  // callers remove the last byte when they want a text without a final break.
  std::uniform_int_distribution<int> count(0, max_lines), pick(0, 9);
  std::string text;
  const int lines = count(rng);
  for (int i = 0; i < lines; ++i) {
    const int p = pick(rng);
    text += p < 6 ? kPool[p] : "line " + std::to_string(std::uniform_int_distribution<int>(0, 50)(rng)) + "\n";
  }
  return text;
}

TEST(UnifiedDiffTest, EachSideCanHaveItsOwnLabel) {
  EXPECT_EQ(unified_diff("a\n", "b\n", "a/src/x.txt", "b/src/x.txt"),
            "--- a/src/x.txt\n+++ b/src/x.txt\n@@ -1 +1 @@\n-a\n+b\n");
  // Labels that differ do not make a diff by themselves.
  EXPECT_EQ(unified_diff("a\n", "a\n", "a/x", "b/x"), "");
}

// Applies read-back hunks to `old_text`; nullopt when a context or removed line is not there.
std::optional<std::string> apply_read_hunks(std::string_view old_text, const std::vector<DiffHunk>& hunks) {
  // The reader has already removed the break of a marked line, so line.text compares directly with
  // the old line. The hunk starts must lie within `old_text`, as they do when the diff was made
  // from it.
  const auto old_lines = split_diff_lines(old_text);
  std::string out;
  std::size_t next_old = 0;
  for (const DiffHunk& hunk : hunks) {
    const std::size_t first = hunk.old_count == 0 ? hunk.old_start : hunk.old_start - 1;
    while (next_old < first) out += old_lines[next_old++];
    for (const HunkLine& line : hunk.lines) {
      if (line.kind != HunkLineKind::Inserted) {
        if (next_old >= old_lines.size() || old_lines[next_old] != line.text) return std::nullopt;
        ++next_old;
      }
      if (line.kind != HunkLineKind::Deleted) out += line.text;
    }
  }
  while (next_old < old_lines.size()) out += old_lines[next_old++];
  return out;
}

TEST(ParseUnifiedDiffTest, ReadsHeadersHunksAndMarkers) {
  // `diff` must outlive `read`, whose headers and lines are views into it.
  const std::string diff = unified_diff("keep\nold", "keep\nnew\n", "a/f", "b/f");
  const auto read = parse_unified_diff(diff);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->old_header, "a/f");
  EXPECT_EQ(read->new_header, "b/f");
  ASSERT_EQ(read->hunks.size(), 1u);
  // "old" has lost its break to the marker, while the other two lines keep theirs; the context
  // line counts on both sides, hence 2 and 2.
  const DiffHunk expected{1, 2, 1, 2,
                          {{HunkLineKind::Context, "keep\n"},
                           {HunkLineKind::Deleted, "old"},
                           {HunkLineKind::Inserted, "new\n"}}};
  EXPECT_EQ(read->hunks[0], expected);
}

TEST(ParseUnifiedDiffTest, ReadsBackWhatTheWriterWrote) {
  struct Case {
    const char* old_text;
    const char* new_text;
  };
  // Removing "-- x" prints "--- x", which looks like a header and must be read by the counts. The
  // last case has ten unchanged lines between its changes, so it gives two hunks.
  const Case cases[] = {
      {"", "a\n"},          {"a\n", ""},          {"a", "a\n"},           {"a\n", "a\nb"},
      {"a\r\nb\r\n", "a\r\nc\r\n"}, {"x\ry\r", "x\rz"}, {"-- x\n--- y\n", "+++ z\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "1\ntwo\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13"},
  };
  for (const Case& c : cases) {
    const std::string diff = unified_diff(c.old_text, c.new_text, "a/f", "b/f");
    const auto read = parse_unified_diff(diff);
    ASSERT_TRUE(read.has_value()) << diff << read.error().message();
    // A mismatch gives nullopt, which differs from every text, the empty one included.
    EXPECT_EQ(apply_read_hunks(c.old_text, read->hunks), std::optional<std::string>(c.new_text)) << diff;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string old_text = random_text(rng, 30);
    std::string new_text = random_text(rng, 30);
    // Only the new text may lose its last break here, so the marker can stand on the inserted side
    // without one on the removed side.
    if (rng() % 4 == 0 && !new_text.empty()) new_text.pop_back();
    const std::string diff = unified_diff(old_text, new_text, "a/f", "b/f");
    const auto read = parse_unified_diff(diff);
    ASSERT_TRUE(read.has_value()) << diff << read.error().message();
    EXPECT_EQ(apply_read_hunks(old_text, read->hunks), std::optional<std::string>(new_text)) << diff;
  }
}

TEST(ParseUnifiedDiffTest, TextWithoutHeadersOrHunks) {
  const auto empty = parse_unified_diff("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->hunks.empty());
  // The words after the closing "@@" are allowed. The counts fit only if the bare break counts on
  // both sides: "x" and "" are the 2 old lines, and "y" makes 3 new ones.
  const auto headless = parse_unified_diff("@@ -1,2 +1,3 @@ int main()\n x\n\n+y\n");
  ASSERT_TRUE(headless.has_value()) << headless.error().message();
  EXPECT_EQ(headless->old_header, "");
  ASSERT_EQ(headless->hunks.size(), 1u);
  // A bare line break is an empty context line.
  EXPECT_EQ(headless->hunks[0].lines,
            (std::vector<HunkLine>{{HunkLineKind::Context, "x\n"}, {HunkLineKind::Context, "\n"},
                                   {HunkLineKind::Inserted, "y\n"}}));
}

TEST(ParseUnifiedDiffTest, RefusesMalformedText) {
  struct Case {
    const char* diff;
    std::size_t line;
  };
  // `line` is where the error must point: a hunk that ends too soon is reported at its own range
  // line, a surplus line at the line itself. A marker may have any text after the backslash and
  // blank, so of two in a row the second is refused. The last number does not fit in 64 bits.
  const Case cases[] = {
      {"--- a\n@@ -1 +1 @@\n", 2},                         // no "+++"
      {"--- a\n+++ b\nhello\n", 3},                        // no hunk header
      {"@@ -1 +1 @@\n-a\n", 1},                            // ends before its counts
      {"@@ -1 +1 @@\n-a\n+b\n+c\n", 4},                    // more than counted
      {"@@ -1,2 +1,2 @@\n a\n*b\n", 3},                    // unknown line kind
      {"@@ -0,1 +1 @@\n-a\n+b\n", 1},                      // a range at line 0
      {"@@ -0,0 +0,0 @@\n", 1},                            // empty hunk
      {"@@ -5 +5 @@\n-a\n+b\n@@ -2 +2 @@\n-c\n+d\n", 4},  // out of order
      {"@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+b\n", 2},
      {"@@ -1 +1 @@\n-a\n\\ x\n\\ x\n+b\n", 4},           // two markers
      {"@@ -1 +1 @@ x\n-a\n+b\n@@ -1\n", 4},              // a bad range
      {"@@ -1 +1 @@\n-a\n+b\n@@ -99999999999999999999 +1 @@\n", 4},
  };
  for (const Case& c : cases) {
    const auto read = parse_unified_diff(c.diff);
    ASSERT_FALSE(read.has_value()) << c.diff;
    EXPECT_EQ(read.error().line, c.line) << c.diff << read.error().message();
  }
}

TEST(UnifiedDiffTest, AgreesWithGnuDiffOnRandomSingleEdits) {
  TempDir dir;
  std::mt19937 rng(20240611);
  int alternative_alignments = 0;
  for (int round = 0; round < 300; ++round) {
    std::string old_text = random_text(rng, 40);
    if (!old_text.empty() && rng() % 5 == 0) old_text.pop_back();  // no final newline
    // One replacement of a byte range by a fresh text, as edit_file makes.
    std::uniform_int_distribution<std::size_t> at(0, old_text.size());
    // Both ends may be old_text.size(), so appending can occur; equal ends make a pure insertion.
    std::size_t from = at(rng), to = at(rng);
    if (from > to) std::swap(from, to);
    if (to - from > 200) to = from + 200;
    std::string replacement = random_text(rng, 5);
    // Without its final break the replacement runs into what is left of the old line, which gives
    // edits inside a line.
    if (rng() % 3 == 0 && !replacement.empty()) replacement.pop_back();
    std::string new_text = old_text;
    new_text.replace(from, to - from, replacement);

    write_bytes(dir / "old", old_text);
    write_bytes(dir / "new", new_text);
    const std::string ours = from_first_hunk(unified_diff(old_text, new_text, "f"));
    // Comes before the comparison with the other program: a diff must be right by itself,
    // whichever alignment it chose.
    ASSERT_EQ(apply_hunks(old_text, ours), new_text) << "round " << round << "\n" << ours;
    const std::string theirs = gnu_diff_hunks(dir / "old", dir / "new");
    if (ours == theirs) continue;
    // Several minimal alignments: both must still agree on hunks and their sizes.
    ++alternative_alignments;
    SCOPED_TRACE("round " + std::to_string(round) + "\nours:\n" + ours + "\ntheirs:\n" + theirs);
    // When one of two equal neighbouring lines is removed, either may be marked. The text then
    // differs, but the counts must not.
    EXPECT_EQ(hunk_sizes(ours), hunk_sizes(theirs));
  }
  // For information only; no number of differing rounds fails the test.
  std::printf("rounds with another minimal alignment than GNU diff's: %d of 300\n", alternative_alignments);
}

}  // namespace
}  // namespace zarn::tools
