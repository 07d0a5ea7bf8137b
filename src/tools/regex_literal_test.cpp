#include "tools/regex_literal.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "tools/regex_syntax.hpp"

namespace zarn::tools {
namespace {

struct Case {
  const char* pattern;  // as a model writes it
  const char* literal;  // what every match must hold
  const char* text;     // a line the pattern matches
};

// Each pattern goes through the translator first, as grep does, and must match its text with the
// literal inside the match.
TEST(RegexLiteralTest, EveryMatchHoldsTheLiteral) {
  const Case cases[] = {
      {"needle", "needle", "a needle here"},
      {"", "", "anything"},
      // Alternation: at the top there is no one literal; inside a group it ends the run.
      {"foo|bar", "", "bar"},
      {"^foo|bar$", "", "bar"},
      {"x(a|b)yz", "yz", "xbyz"},
      {"key(?:One|Two)Value", "Value", "keyTwoValue"},
      {R"(a\|b)", "a|b", "a|b"},
      // Classes end a run, whatever they hold.
      {"ab[cd]ef", "ab", "abdef"},
      {"[xyz]abc[0-9]", "abc", "yabc7"},
      {"a[]|(]bcd", "bcd", "a]bcd"},
      {"a[^]x]bcd", "bcd", "aqbcd"},
      {"[[:alpha:]]+_suffix", "_suffix", "Word_suffix"},
      {R"(ab[\]]cd)", "ab", "ab]cd"},
      {R"(id[\s-]number)", "number", "id-number"},
      // Escapes: punctuation is itself; class and assertion escapes end the run.
      {R"(\{x\})", "{x}", "{x}"},
      {R"(fn\s+parse_\w+\()", "parse_", "fn parse_args("},
      {R"(\bEINVAL\b)", "EINVAL", "x = EINVAL;"},
      {R"(v\d+\.\d+)", "v", "v1.20"},
      {R"(a\x41bc)", "bc", "aAbc"},
      {R"(a\x{41}bc)", "bc", "aAbc"},
      {R"(ab\pLcd)", "ab", "abxcd"},
      {R"(ab\p{Greek}cd)", "ab", "abλcd"},
      {R"(x\u{e9}yz)", "yz", "xéyz"},
      {R"(ab\tcd)", "ab", "ab\tcd"},
      {R"(ab\012?cd)", "ab", "abcd"},
      // Optional and repeated atoms and groups.
      {"colou?r", "colo", "color"},
      {"ab*c", "a", "ac"},
      {"ab+c", "ab", "abbbc"},
      {"abc??d", "ab", "abd"},
      {"abc*?d", "ab", "abd"},
      {"ab{0}cd", "cd", "acd"},
      {"ab{2}cd", "cd", "abbcd"},
      {"ab{1,3}cd", "cd", "abbbcd"},
      {"ab{2,}cd", "cd", "abbcd"},
      {"ab{2}?cd", "cd", "abbcd"},
      {R"(ab\.?cd)", "ab", "abcd"},
      {"(ab)?cdef", "cdef", "cdef"},
      {"(?:ab)*cd", "cd", "cd"},
      {"(?P<name>x+)-tail", "-tail", "xx-tail"},
      {"(?<year>\\d{4})-release", "-release", "2024-release"},
      {"(nested(inner)?)+end", "end", "nestedend"},
      // "{" that is no counted repeat is literal text to RE2; no literal is claimed for it.
      {"a{x}", "", "a{x}"},
      {"a{,2}", "", "a{,2}"},
      // Inline flags change what the letters match.
      {"(?i)ABC", "", "abc"},
      {"ABC(?i)def", "", "ABCDEF"},
      {"(?i:ABC)def", "", "abcdef"},
      {"(?s)a.b", "", "a\nb"},
      {"(?U)ab*c", "", "abbc"},
      // Anchors end the run, as does any character.
      {"^start", "start", "start here"},
      {"end$", "end", "the end"},
      {"^a.bcd$", "bcd", "axbcd"},
      {R"(\Aabc\z)", "abc", "abc"},
      // Unicode: only ASCII joins a run; a quantifier after a multi-byte character removes it
      // whole.
      {"grüße", "gr", "grüße"},
      {"abé?cd", "ab", "abcd"},
      {"ab日本?cd", "ab", "ab日cd"},
      {"日本語word", "word", "日本語word"},
      // Quoting is not read.
      {R"(\Qa.b\E)", "", "a.b"},
  };
  for (const Case& c : cases) {
    const auto rewritten = rewrite_regex(c.pattern);
    ASSERT_TRUE(rewritten) << c.pattern;
    EXPECT_EQ(required_literal(*rewritten), c.literal) << c.pattern << " -> " << *rewritten;
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 regex(*rewritten, options);
    ASSERT_TRUE(regex.ok()) << c.pattern << ": " << regex.error();
    re2::StringPiece match;
    ASSERT_TRUE(regex.Match(c.text, 0, std::string_view(c.text).size(), RE2::UNANCHORED, &match, 1)) << c.pattern;
    EXPECT_NE(std::string_view(match.data(), match.size()).find(c.literal), std::string_view::npos)
        << c.pattern << " matched " << match;
  }
}

}  // namespace
}  // namespace zarn::tools
