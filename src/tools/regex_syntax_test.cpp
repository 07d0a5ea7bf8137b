/*
 * Translates patterns, compiles them with RE2 and checks what they find in short texts. One test
 * covers patterns that must keep their meaning, the other those that must be refused and hyphens
 * written beside `\s`. Both search through finds(), which accepts a match anywhere in the text, so
 * a case about the whole text carries its own `^` and `$`.
 */
#include "tools/regex_syntax.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace zarn::tools {
namespace {

bool finds(std::string_view pattern, std::string_view text) {
  auto rewritten = rewrite_regex(pattern);
  // A failed translation or compilation is recorded as a test failure here, so a case that expects
  // false cannot pass because of one.
  EXPECT_TRUE(rewritten) << pattern;
  if (!rewritten) return false;
  RE2::Options options;
  options.set_log_errors(false);
  RE2 regex(*rewritten, options);
  EXPECT_TRUE(regex.ok()) << pattern << " -> " << *rewritten << ": " << regex.error();
  return RE2::PartialMatch(text, regex);
}

// Rows expecting false matter as much: RE2's own ASCII-only `\W` would match "é", the translated
// one must not.
TEST(RegexSyntaxTest, ReadsAsWritten) {
  struct Case {
    const char* pattern;
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {R"(^\d+$)", "١٢٣", true},  // Arabic-Indic digits
      {R"(^\D$)", "x", true},
      {R"(^\D$)", "7", false},
      {R"(^\w+$)", "grüße_1", true},
      {R"(^\W$)", "é", false},
      {R"(^\W$)", "-", true},
      {R"(a\sb)", "a\u00a0b", true},
      {R"(a\sb)", "a\vb", true},
      {R"(a\Sb)", "a b", false},
      {R"([\d,]+)", "٣,4", true},
      {R"(^[\w-]+$)", "ä-b", true},
      {R"((?<year>\d{4})-(?P<m>\d\d))", "2024-05", true},
      {R"((?:x)|y)", "y", true},
      {R"(\u{e9})", "é", true},
      {R"(\\d)", "\\d", true},  // an escaped backslash stays literal
      {R"(\\d)", "5", false},
      {R"([[:alpha:]]+)", "abc", true},
      {R"([]a])", "]", true},
      {R"([-a])", "-", true},
      {R"(\bEINVAL\b)", "x = EINVAL;", true},
  };
  for (const Case& c : cases) EXPECT_EQ(finds(c.pattern, c.text), c.found) << c.pattern << " in " << c.text;
}

TEST(RegexSyntaxTest, RefusesWhatRe2WouldReadDifferently) {
  // The first pattern is refused at `&&`, before its inner bracket is reached; `[a[bc]]` covers
  // nesting by itself. The last two hold negated sets inside a class.
  for (const char* pattern : {"[a-z&&[^aeiou]]", "[a&&b]", "[a--b]", "[a~~b]", "[a[bc]]", R"([\W])", R"([^\S])"}) {
    auto rewritten = rewrite_regex(pattern);
    EXPECT_FALSE(rewritten) << pattern << " -> " << rewritten.value_or("");
  }
  // A hyphen beside \s in a class is not a range over one of its members.
  EXPECT_TRUE(finds(R"([\s-\x{FFFF}])", "-"));
  // U+4E2D lies between U+3000 and U+FFFF, so it would match if the hyphen formed a range from the
  // last space member.
  EXPECT_FALSE(finds(R"(^[\s-\x{FFFF}]$)", "\u4e2d"));
  EXPECT_TRUE(finds(R"(^[\s-]+$)", "\u3000-\t\u2029"));
  auto range_to_space = rewrite_regex(R"([\x{0}-\s])");
  ASSERT_TRUE(range_to_space);
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 refused(*range_to_space, options);
  // U+0005 is no whitespace but lies between U+0000 and the tab, so only a range would match it.
  // RE2 may either reject the pattern or compile it without that match.
  EXPECT_FALSE(refused.ok() && RE2::PartialMatch("\x05", refused)) << *range_to_space;

  // Outside a class these are plain characters.
  EXPECT_TRUE(finds("a&&b", "a&&b"));
  EXPECT_TRUE(finds("a--b", "a--b"));
}

}  // namespace
}  // namespace zarn::tools
