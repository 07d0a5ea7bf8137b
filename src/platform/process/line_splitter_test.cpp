/*
 * Feeds the splitter and the collector fixed byte sequences and compares the results with tables
 * of expected pieces. Splitter cases go through split(), which replays the chunks in order and
 * then closes the stream, so a row can place a chunk border anywhere, even inside a CRLF pair. A
 * separate case pushes an endless line through one splitter, and the collector rows check the text
 * and the truncation flag together.
 */
#include "platform/process/line_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::platform::process {
namespace {

using Pieces = std::vector<std::pair<std::string, bool>>;

// The bool of each pair is ends_line; cut is not carried over, so the tables don't check it.
// finish() has to come after the last feed(), since it hands out the tail that no line feed
// closed.
Pieces split(const std::vector<std::string>& chunks, std::size_t max_line_bytes) {
  LineSplitter splitter(max_line_bytes);
  Pieces pieces;
  const auto add = [&](std::vector<LinePiece> more) {
    for (auto& p : more) pieces.emplace_back(std::move(p.bytes), p.ends_line);
  };
  for (const auto& chunk : chunks) add(splitter.feed(chunk));
  add(splitter.finish());
  return pieces;
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::size_t max_line_bytes;
  Pieces expected;
};

TEST(LineSplitter, SplitsLinesAcrossChunksAndCutsLongOnes) {
  const std::string euro = "\xE2\x82\xAC";
  // The euro sign takes three bytes. With a maximum of 4, "ab" plus the sign would need 5, so the
  // first cut falls after 2 bytes; the sign and "c" then fill a piece of exactly 4, and "d" is
  // left to end the line.
  const SplitCase cases[] = {
      {"lines and tail", {"a\nbb\nc"}, 100, {{"a", true}, {"bb", true}, {"c", false}}},
      {"line split over chunks", {"ab", "c\nd", "e\n"}, 100, {{"abc", true}, {"de", true}}},
      {"carriage return before line feed dropped", {"x\r\ny\rz\n"}, 100,
       {{"x", true}, {"y\rz", true}}},
      {"crlf split over chunks", {"x\r", "\n"}, 100, {{"x", true}}},
      {"empty lines kept", {"\n\nx\n"}, 100, {{"", true}, {"", true}, {"x", true}}},
      {"line of exactly the maximum stays whole", {"abcd", "\n"}, 4, {{"abcd", true}}},
      {"longer line is cut", {"abcdefghij\n"}, 4, {{"abcd", false}, {"efgh", false}, {"ij", true}}},
      {"long line without end", {"abcdef"}, 4, {{"abcd", false}, {"ef", false}}},
      {"cut does not split a character", {"ab" + euro + "cd\n"}, 4,
       {{"ab", false}, {euro + "c", false}, {"d", true}}},
      {"nothing", {}, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks, c.max_line_bytes), c.expected) << c.name;
}

TEST(LineSplitter, KeepsMemoryBoundedOnAnEndlessLine) {
  LineSplitter splitter(1000);
  std::size_t delivered = 0;
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 1000; ++i)
    for (const auto& piece : splitter.feed(chunk)) {
      EXPECT_LE(piece.bytes.size(), 1000u);
      delivered += piece.bytes.size();
    }
  for (const auto& piece : splitter.finish()) delivered += piece.bytes.size();
  // No byte may be lost or doubled at a cut: 1000 chunks of 4096 bytes must come back as 4,096,000
  // bytes, the tail from finish() included.
  EXPECT_EQ(delivered, 1000u * chunk.size());
}

struct CollectCase {
  const char* name;
  std::size_t limit;
  std::vector<std::pair<std::string, bool>> appends;
  std::string text;
  bool truncated;
};

TEST(OutputCollector, KeepsAtMostTheLimitAtCharacterBoundaries) {
  const std::string euro = "\xE2\x82\xAC";
  // The line feed counts against the limit: "ab" with its line feed needs 3 bytes, so it fits a
  // limit of 3, while a limit of 2 keeps "ab" and reports truncation.
  const CollectCase cases[] = {
      {"fits", 10, {{"ab", true}, {"c", false}}, "ab\nc", false},
      {"fits exactly", 3, {{"ab", true}}, "ab\n", false},
      {"line feed does not fit", 2, {{"ab", true}}, "ab", true},
      {"cut inside a line", 3, {{"abcdef", true}}, "abc", true},
      {"nothing after a cut", 3, {{"abcd", false}, {"e", false}}, "abc", true},
      {"cut before a character that would not fit", 4, {{"ab" + euro, false}}, "ab", true},
      {"zero keeps nothing", 0, {{"a", false}}, "", true},
  };
  for (const auto& c : cases) {
    OutputCollector collector(c.limit);
    for (const auto& [text, line_feed] : c.appends) collector.append(text, line_feed);
    EXPECT_EQ(collector.text(), c.text) << c.name;
    EXPECT_EQ(collector.truncated(), c.truncated) << c.name;
  }
}

}  // namespace
}  // namespace zarn::platform::process
