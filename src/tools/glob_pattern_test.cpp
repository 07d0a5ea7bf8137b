/*
 * Checks glob matching through the public calls: compile a pattern, then ask it about a path. One
 * table pairs patterns with paths and the expected answer, another test lists patterns that must
 * fail to compile, and the last one guards the running time. A failed compile carries an error
 * with a kind and a text, which the tests print or examine.
 */
#include "tools/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace zarn::tools {
namespace {

TEST(GlobPatternTest, MatchesWholePaths) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "deep/er/a.txt", true},  // a star crosses "/"
      {"*.txt", "a.txt.bak", false},     // the whole path must match
      {"a?c", "a/c", true},
      {"a?c", "abbc", false},
      {"src/**/*.txt", "src/a.txt", true},
      {"src/**/*.txt", "src/x/y/a.txt", true},
      {"src/**/*.txt", "srcx/a.txt", false},
      {"**/b", "b", true},
      {"**/b", "a/b", true},
      {"**/b", "ab", false},
      {"a/**", "a/b/c", true},
      {"{**/a,b}", "a", true},
      {"{x,**/a}", "y/a", true},
      {"x**/a", "x/a", true},
      {"x**/a", "a", false},
      {"**", "any/thing", true},
      {"./src/*.txt", "src/a.txt", false},
      {".git*", ".github", true},
      {"*rc", ".bashrc", true},  // no special leading dot
      {"*.{h,cpp}", "x/y.cpp", true},
      {"*.{h,cpp}", "y.hpp", false},
      {"{a,b{c,d}}", "bd", true},
      {"{a,}x", "x", true},
      {"a,b", "a,b", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a]x", "ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[\\]a]", "]", true},
      {"[é-ü]", "ö", true},
      {"[é-ü]", "a", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\{b", "a{b", true},
      {"a.b", "axb", false},  // regex characters stay literal
      {"(x)+|y", "(x)+|y", true},
      {"$^", "$^", true},
      {"*.TXT", "a.txt", false},
      {"a*b", "a\nb", true},
      {"*.txt", "bad\xff.txt", true},
      {"bad?.txt", "bad\xff.txt", true},
  };
  for (const Case& c : cases) {
    auto glob = GlobPattern::compile(c.glob);
    // The assertion ends the test at the first pattern that does not compile, because the next
    // line dereferences the result.
    ASSERT_TRUE(glob) << c.glob << ": " << glob.error().text;
    EXPECT_EQ(glob->matches(c.path), c.matches) << c.glob << " ~ " << c.path << " via " << glob->expression();
  }
}

TEST(GlobPatternTest, RefusesWhatDoesNotParse) {
  // In "[]" the bracket right after the opening one counts as a member, as in "[]]" above, so the
  // set is never closed.
  for (const char* glob : {"{a", "a}", "[ab", "[]", "a\\", "[z-a]", "[a\\"}) {
    auto compiled = GlobPattern::compile(glob);
    ASSERT_FALSE(compiled) << glob;
    EXPECT_EQ(compiled.error().kind, GlobError::Kind::Parse) << glob;
    EXPECT_FALSE(compiled.error().text.empty());
  }
}

TEST(GlobPatternTest, ManyStarsStayLinear) {
  // A backtracking matcher takes ages on this; RE2 does not.
  auto glob = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  // There is no "b" in the text, so the match must fail, which is where trying every way to share
  // the letters among the stars would be slowest.
  EXPECT_FALSE(glob->matches(std::string(20000, 'a')));
}

}  // namespace
}  // namespace zarn::tools
