#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::text {
namespace {

const std::string R(kReplacementCharacter);

struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(Utf8, DecodeLossyReplacesEachMaximalInvalidSubpart) {
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      // A truncated three-byte sequence is one maximal subpart.
      {"a\xE2\x82" "b", "a" + R + "b"},
      // Overlong and surrogate encodings: every byte is its own subpart.
      {"\xC0\xAF", R + R},
      {"\xED\xA0\x80", R + R + R},
      // Above U+10FFFF.
      {"\xF4\x90\x80\x80", R + R + R + R},
      // Lone continuation bytes.
      {"\x80\x80", R + R},
      // Truncated at the very end.
      {"ok\xF0\x9F\x98", "ok" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_lossy(c.input), c.expected) << "input bytes: " << c.input.size();
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8, IncompleteSuffixHoldsBackOnlyAValidStart) {
  EXPECT_EQ(incomplete_utf8_suffix(""), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("abc"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xC3"), 1u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xE2\x82"), 2u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xF0\x9F\x98"), 3u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xF0\x9F\x98\x80"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xFF"), 0u);
  EXPECT_EQ(incomplete_utf8_suffix("a\xE0\x80"), 0u);  // can never become valid
}

}  // namespace
}  // namespace zarn::platform::text
