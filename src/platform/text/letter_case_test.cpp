#include "platform/text/letter_case.hpp"

#include <gtest/gtest.h>

namespace zarn::platform::text {
namespace {

TEST(LetterCase, AsciiCasingLeavesOtherBytesAlone) {
  EXPECT_EQ(to_ascii_lower("Content-TYPE \xC3\x84" "Z"), "content-type \xC3\x84z");
  EXPECT_TRUE(equals_ascii_ignore_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ascii_ignore_case("a", "ab"));
  EXPECT_FALSE(equals_ascii_ignore_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ outside ASCII
  EXPECT_FALSE(equals_ascii_ignore_case("[", "{"));               // 0x5B and 0x7B are not letters
}

TEST(LetterCase, LowerMapsEachCodePoint) {
  EXPECT_EQ(to_lower("\xC3\x84\xCE\xA3X\xF0\x90\x90\x80"), "\xC3\xA4\xCF\x83x\xF0\x90\x90\xA8");  // ÄΣX𐐀
  EXPECT_EQ(to_lower("\xC3\x9F"), "\xC3\x9F");  // ß has no simple lower-case change
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

TEST(LetterCase, FoldingIsFull) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Stra\xC3\x9F" "e", "STRASSE", true},
      {"\xE2\x84\xAA", "k", true},             // KELVIN SIGN
      {"\xCF\x82", "\xCE\xA3", true},          // final sigma and capital sigma
      {"\xC5\xBF", "S", true},                 // long s
      {"\xC4\xB1", "I", false},                // dotless i does not fold to i
      {"abc", "abd", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(case_fold(c.a) == case_fold(c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(case_fold("MiXed \xEF\xAC\x83"), "mixed ffi");
}

}  // namespace
}  // namespace zarn::platform::text
