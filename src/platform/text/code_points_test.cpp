/*
 * Pins down how characters are counted, located and cut, using texts that mix one- to four-byte
 * sequences with invalid bytes. The expected numbers are written out by hand as byte offsets, so
 * they do not depend on the decoder. Each invalid subpart must behave as one character in
 * iteration, counting and truncation alike.
 */
#include "platform/text/code_points.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::platform::text {
namespace {

TEST(CodePoints, IterationGivesValueOffsetAndLength) {
  // The literal is split before "b" because a hex escape takes in every hex digit that follows,
  // and "b" is one. Other literals here are split for the same reason.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xFF" "b";
  std::vector<CodePoint> seen;
  for (const CodePoint& cp : code_points(text)) seen.push_back(cp);
  // This has to be an ASSERT: the loop below runs to seen.size(), and more than five entries would
  // index past the end of expected.
  ASSERT_EQ(seen.size(), 5u);
  const CodePoint expected[] = {
      {U'a', 0, 1, true}, {0xE9, 1, 2, true}, {0x1F600, 3, 4, true}, {0xFFFD, 7, 1, false}, {U'b', 8, 1, true}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].value, expected[i].value) << i;
    EXPECT_EQ(seen[i].offset, expected[i].offset) << i;
    EXPECT_EQ(seen[i].length, expected[i].length) << i;
    EXPECT_EQ(seen[i].valid, expected[i].valid) << i;
  }
  // Begin and end of an empty text both load the end state at offset 0, so a range-for body never
  // runs.
  EXPECT_EQ(code_points("").begin(), code_points("").end());
}

TEST(CodePoints, CountsScalarValuesNotBytesOrClusters) {
  const struct {
    std::string text;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2},
      {"e\xCC\x81", 2},               // e + combining acute: two scalars, one cluster
      {"a\xE2\x82" "b", 3},           // a truncated sequence counts once, like its U+FFFD
      {"\x80\x80", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(char_count(c.text), c.count) << c.text;

  std::string name;
  // Each "é" takes two bytes, so 64 of them fill 128 bytes and a count of bytes would show up at
  // once.
  for (int i = 0; i < 64; ++i) name += "\xC3\xA9";
  EXPECT_EQ(char_count(name), 64u);
  // The added "x" takes the ASCII shortcut of char_count after 64 decoded characters, so both
  // branches add to one count.
  EXPECT_EQ(char_count(name + "x"), 65u);
}

TEST(CodePoints, ByteOffsetOfCharClampsToTheEnd) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(byte_offset_of_char(text, 0), 0u);
  EXPECT_EQ(byte_offset_of_char(text, 1), 1u);
  EXPECT_EQ(byte_offset_of_char(text, 2), 3u);
  EXPECT_EQ(byte_offset_of_char(text, 3), 7u);
  // Three characters end at byte 7, and any larger index stops there too.
  EXPECT_EQ(byte_offset_of_char(text, 99), 7u);
}

TEST(CodePoints, TruncateCharsKeepsWholeCharacters) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"abc", 10, "abc"},
      {"\xF0\x9F\x98\x80x", 1, "\xF0\x9F\x98\x80"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(CodePoints, TruncateBytesLeavesACutCharacterOutWhole) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xF0\x9F\x98\x80", 2, "a"},
      {"a\xF0\x9F\x98\x80", 4, "a"},
      {"a\xF0\x9F\x98\x80", 5, "a\xF0\x9F\x98\x80"},
      {"a\xE2\x82" "b", 2, "a"},  // inside an invalid subpart, which reads as one character
      {"\x80\x80", 1, "\x80"},    // stray continuation bytes are characters of their own
      {"abc", 0, ""},
      {"abc", 99, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_bytes_at_char_boundary(c.text, c.max), c.expected) << c.max;
  }

  const std::string ascii(3000, 'a');
  EXPECT_EQ(truncate_bytes_at_char_boundary(ascii, 2000).size(), 2000u);
  // The "é" fills bytes 1999 and 2000, so a limit of 2000 would keep only its first byte. The cut
  // moves back to 1999, one byte under the limit.
  const std::string straddling = std::string(1999, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(truncate_bytes_at_char_boundary(straddling, 2000), std::string(1999, 'a'));
}

TEST(CodePoints, CharBoundariesRoundInsideASequence) {
  const std::string text = "a\xF0\x9F\x98\x80" "b";  // boundaries 0, 1, 5, 6
  // The text has 6 bytes. Offset 7 is included to check that a position past the end is rejected,
  // not clamped as floor and ceil do.
  for (std::size_t offset = 0; offset <= 7; ++offset) {
    const bool boundary = offset == 0 || offset == 1 || offset == 5 || offset == 6;
    EXPECT_EQ(is_char_boundary(text, offset), boundary) << offset;
  }
  EXPECT_EQ(floor_char_boundary(text, 3), 1u);
  // Offset 3 lies inside the four-byte emoji that starts at 1, so floor gives 1 and ceil gives 1 +
  // 4 = 5.
  EXPECT_EQ(ceil_char_boundary(text, 3), 5u);
  EXPECT_EQ(floor_char_boundary(text, 5), 5u);
  EXPECT_EQ(ceil_char_boundary(text, 5), 5u);
  EXPECT_EQ(floor_char_boundary(text, 40), 6u);
  EXPECT_EQ(ceil_char_boundary(text, 40), 6u);
}

}  // namespace
}  // namespace zarn::platform::text
