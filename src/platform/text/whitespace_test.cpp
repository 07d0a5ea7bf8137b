/*
 * Runs single code points, encoded to UTF-8 and placed around or inside short strings, through the
 * trimming functions. Two tables drive the loops: entries of the first must be removed at the
 * ends, entries of the second must survive. The other tests use hand-written bytes for malformed
 * sequences and for splitting into words.
 */
#include "platform/text/whitespace.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/utf8.hpp"

namespace zarn::platform::text {
namespace {

std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The encodings here take one, two or three bytes, so the backward search behind trim_end is tried
// at each length it looks at.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Look like spaces or are invisible, but lack the White_Space property.
constexpr char32_t kNotWhiteSpace[] = {0x00, 0x08, 0x1C, 0x1F, 0x7F, 0x84, 0x86, 0x9F, 0x180E, 0x200B,
                                       0x200C, 0x200D, 0x2060, 0xFEFF, 0x3164, 0x1FFF, 0x2030};

TEST(Whitespace, TrimRemovesEveryWhiteSpaceCharacter) {
  for (const char32_t c : kWhiteSpace) {
    const std::string w = utf8(c);
    EXPECT_TRUE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    // The doubled character in front shows that trimming repeats, while the space inside "a b" has
    // to stay.
    EXPECT_EQ(trim(w + w + "a b" + w), "a b") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_start(w + "a" + w), "a" + w) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim_end(w + "a" + w), w + "a") << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim(w), "");
  }
}

TEST(Whitespace, TrimKeepsLookalikesWithoutTheProperty) {
  for (const char32_t c : kNotWhiteSpace) {
    const std::string x = utf8(c);
    EXPECT_FALSE(is_whitespace(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(trim(" " + x + "a" + x + " "), x + "a" + x) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(Whitespace, InvalidBytesAreNotWhiteSpace) {
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  // A truncated U+2000 stays; so does a stray lead byte before a real U+00A0.
  EXPECT_EQ(trim_end("a\xE2\x80"), "a\xE2\x80");
  // Looking back from the end, A0 alone is invalid, then C2 A0 decodes as U+00A0 and goes. E2
  // never joins it.
  EXPECT_EQ(trim_end("a\xE2\xC2\xA0"), "a\xE2");
  EXPECT_EQ(trim_end("a\x80\x20"), "a\x80");
}

TEST(Whitespace, SplitGivesTheWordsBetweenRuns) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_whitespace("  ls\xC2\xA0-la\t\nfoo\xE3\x80\x80"), (Words{"ls", "-la", "foo"}));
  EXPECT_EQ(split_whitespace("one"), (Words{"one"}));
  // U+200B does not separate words. The literal is split because "b" is a hex digit and would
  // extend the \x8B escape.
  EXPECT_EQ(split_whitespace("a\xE2\x80\x8B" "b c"), (Words{"a\xE2\x80\x8B" "b", "c"}));
  EXPECT_TRUE(split_whitespace("").empty());
  EXPECT_TRUE(split_whitespace(" \t\xE2\x80\xA8 ").empty());
}

}  // namespace
}  // namespace zarn::platform::text
