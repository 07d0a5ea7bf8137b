/*
 * Fixes the column widths of whole strings, single code points and truncated prefixes. The string
 * table goes through segmentation, emoji detection and the per-code-point sum together, while the
 * code point test isolates the values that feed the sum. Cases where the code overrides utf8proc
 * are listed explicitly, so a library change or a lost override shows up as a failure.
 */
#include "platform/text/display_width.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::platform::text {
namespace {

// The name labels a failing case, because the text itself may hold control or zero-width
// characters that do not print.
struct WidthCase {
  std::string name;
  std::string text;
  std::size_t width;
};

TEST(DisplayWidth, OfStrings) {
  // Widths are totals over clusters: "mixed" is 1 for "a", 2 for the ideograph and 2 for the
  // emoji, so 5. The heart appears with and without U+FE0F because only that selector lifts it
  // from 1 to 2, while the letter with the same selector must stay at 1.
  const WidthCase cases[] = {
      {"empty", "", 0},
      {"ascii", "hello, world", 12},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", 4},
      {"fullwidth letter", "\xEF\xBC\xA1", 2},
      {"halfwidth katakana", "\xEF\xBD\xB1", 1},
      {"ideographic space", "\xE3\x80\x80", 2},
      {"emoji", "\xF0\x9F\x98\x80", 2},
      {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6", 2},
      {"zwj profession", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 2},
      {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 2},
      {"flag", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},
      {"tag sequence flag", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF", 2},
      {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 4},
      {"lone regional indicator", "\xF0\x9F\x87\xA9", 1},
      {"combining acute", "e\xCC\x81", 1},
      {"lone combining mark", "\xCC\x81", 0},
      {"cjk with combining mark", "\xE4\xB8\xAD\xE3\x82\x99", 2},
      {"text-default heart", "\xE2\x9D\xA4", 1},
      {"heart with VS16", "\xE2\x9D\xA4\xEF\xB8\x8F", 2},
      {"smiley with VS16", "\xE2\x98\xBA\xEF\xB8\x8F", 2},
      {"letter with VS16 stays narrow", "a\xEF\xB8\x8F", 1},
      {"keycap", "1\xEF\xB8\x8F\xE2\x83\xA3", 2},
      {"emoji-default watch", "\xE2\x8C\x9A", 2},
      {"conjoining jamo", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 2},
      {"spacing mark advances", "\xE0\xA4\x95\xE0\xA4\xBE", 2},
      {"zero width space", "a\xE2\x80\x8B" "b", 2},
      {"controls", "\t\x1B\r\n\x7F\xC2\x9B", 0},
      {"invalid byte shows as U+FFFD", "\xFF", 1},
      {"mixed", "a\xE4\xB8\xAD\xF0\x9F\x98\x80", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.name;
}

TEST(DisplayWidth, OfCodePoints) {
  EXPECT_EQ(code_point_width(U'a'), 1);
  EXPECT_EQ(code_point_width(0x4E00), 2);
  EXPECT_EQ(code_point_width(0x0301), 0);
  EXPECT_EQ(code_point_width(0x0000), 0);
  // U+0085 lies in the range 0x7F to 0x9F, which returns 0 before utf8proc is asked.
  EXPECT_EQ(code_point_width(0x0085), 0);
  EXPECT_EQ(code_point_width(0x00AD), 1);  // soft hyphen: terminals draw it
  EXPECT_EQ(code_point_width(0x093E), 1);  // utf8proc says 0
  EXPECT_EQ(code_point_width(0x1161), 0);  // utf8proc says 1
  EXPECT_EQ(code_point_width(0x11A8), 0);
  EXPECT_EQ(code_point_width(0x1F600), 2);
}

TEST(DisplayWidth, TruncateKeepsWholeClusters) {
  const struct {
    std::string text;
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", 3, "\xE4\xB8\xAD"},
      {"ab\xF0\x9F\x98\x80" "c", 3, "ab"},
      {"ab\xF0\x9F\x98\x80" "c", 4, "ab\xF0\x9F\x98\x80"},
      {"e\xCC\x81" "e\xCC\x81", 1, "e\xCC\x81"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
  };
  // The result may be narrower than the limit: with two-column ideographs and a limit of 3, the
  // second would bring the total to 4, so one column stays unused.
  for (const auto& c : cases) EXPECT_EQ(truncate_to_width(c.text, c.max), c.expected) << c.text << " " << c.max;
}

}  // namespace
}  // namespace zarn::platform::text
