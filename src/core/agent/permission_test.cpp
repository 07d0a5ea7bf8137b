/*
 * Exercises the matcher from its parts upward: path globs, shell wildcards, domains and path
 * normalisation, then complete rules and argument extraction. Most tests walk a table of rows
 * through one function and stream the row into the failure message, so a broken case can be found
 * without a test of its own. The link test builds a real directory, because the real form of a
 * path only differs from the lexical one when a link exists on disk.
 */
#include "core/agent/permission.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/agent/permission_test_support.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::core::agent {
namespace {

using config::PermissionRule;

// One table row. The strings hold raw patterns, so each backslash a pattern needs is doubled in
// the source.
struct TwoTexts {
  std::string pattern;
  std::string subject;
  bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TwoTexts. PrintToString then shows the two texts instead of raw bytes.
void PrintTo(const TwoTexts& row, std::ostream* out) { *out << '"' << row.pattern << "\" vs \"" << row.subject << '"'; }

TEST(PathGlobTest, MatchesSegmentsWithStarsAndDoubleStars) {
  const std::vector<TwoTexts> rows = {
      {"src/**", "src", true},
      {"src/**", "src/a.rs", true},
      {"src/**", "src/x/y/z.rs", true},
      {"*.rs", "a.rs", true},
      {"*.rs", "src/a.rs", false},
      {"**/*.rs", "a.rs", true},
      {"**/*.rs", "src/a.rs", true},
      {"**", ".", true},
      {"*", "a/b", false},
      {"Src/**", "src/a.rs", false},
      {"a?c", "abc", false},
      {"a?c", "a?c", true},
      {"[ab]", "a", false},
      {"{a,b}", "{a,b}", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a*a", "a", false},
      {"**/a/**/b/**/c", "x/a/y/b/z/c", true},
      {"**/a/**/b/**/c", "a/b/c", true},
      {"**/a/**/b/**/c", "a/c/b", false},
      {"src\\**", "src/a", true},
      {"", "src", false},
      {"etc/*", "etc/hosts", true},
  };
  for (const TwoTexts& row : rows) {
    EXPECT_EQ(glob_path_matches(row.pattern, row.subject), row.expected) << ::testing::PrintToString(row);
  }
}

TEST(ShellWildcardTest, FollowsTheWildcardRules) {
  // The rows with \d and \. take the expression path, the others the literal pieces. The pattern
  // a\.b reads as a backslash followed by any character, so it matches "a\xb" but not "a.b". "git
  // *" fails on a two-line text because a star stops at a line break, and "*a*a*" needs two
  // separate letters.
  const std::vector<TwoTexts> rows = {
      {"npm run *", "npm run", true},
      {"npm run *", "npm run build", true},
      {"npm run *", "npm running", false},
      {"git *", "git", true},
      {"git * --force", "git push origin --force", true},
      {"git * --force", "git push", false},
      {"ls \\*", "ls *", true},
      {"ls \\*", "ls x", false},
      {"a\\\\b", "a\\b", true},
      {"x\\d", "x7", true},
      {"x\\d", "xd", false},
      {"a\\.b", "a\\xb", true},
      {"a\\.b", "a.b", false},
      {"a.c", "abc", false},
      {"a+", "aa", false},
      {"(x) [y] {z} $ ^ |", "(x) [y] {z} $ ^ |", true},
      {"*", "anything at all", true},
      {"git *", "git log\nrm x", false},
      {"  git *  ", "  git log ", true},
      {"", "", true},
      {"", "x", false},
      {"*a*a*", "aa", true},
      {"*a*a*", "a", false},
  };
  for (const TwoTexts& row : rows) {
    EXPECT_EQ(wildcard_matches(row.pattern, row.subject), row.expected) << ::testing::PrintToString(row);
  }
}

TEST(ShellPatternTest, AllowNeedsEverySimpleCommandDenyAny) {
  struct Row {
    std::string pattern;
    std::string command;
    bool for_allow;
    bool expected;
  };
  // The same pattern can give opposite answers by direction. "git *" is no allowance for "git
  // status && npm test", since npm is not covered, yet one rm among several commands is enough for
  // a deny. "*" does not allow "echo $(id)", as a substitution prevents analysis. A blank pattern
  // fails even on a blank command, unlike in wildcard_matches.
  const std::vector<Row> rows = {
      {"git *", "git status && npm test", true, false},
      {"git *", "git status && git log", true, true},
      {"rm *", "cd build && rm -rf out", false, true},
      {"rm *", "git status & rm -rf x", false, true},
      {"rm *", "git status\nrm x", false, true},
      {"*", "ls -la", true, true},
      {"*", "echo $(id)", true, false},
      {"echo *", "echo $(rm x)", false, true},
      // Inside a substitution the program still runs: a deny rule sees it among the words.
      {"rm *", "echo $(rm x)", false, true},
      {"rm *", "echo $(firm x)", false, false},
      {"   ", "ls", false, false},
      {"   ", "   ", false, false},
      {"git *", "git status", false, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(shell_pattern_matches(row.command, row.pattern, row.for_allow), row.expected)
        << row.pattern << " / " << row.command << " / allow=" << row.for_allow;
  }
}

TEST(DomainTest, MatchesTheDomainAndItsSubdomainsIgnoringCase) {
  // "badexample.com" ends with the pattern but has no dot before it, and "example.com.evil" only
  // starts with it. The empty pattern is paired with a host ending in a dot, the one shape where a
  // bare suffix test would succeed.
  const std::vector<TwoTexts> rows = {
      {"example.com", "example.com", true},     {"example.com", "api.example.com", true},
      {"example.com", "badexample.com", false}, {"Example.COM", "api.example.com", true},
      {"example.com", "example.com.evil", false}, {"", "host.", false},
  };
  for (const TwoTexts& row : rows) {
    EXPECT_EQ(domain_matches(row.pattern, row.subject), row.expected) << ::testing::PrintToString(row);
  }
}

TEST(NormalizeToolPathTest, MakesPathsAbsoluteThenRelativeToTheRoot) {
  // Paths outside the root lose only their leading slash: "../x" from /w/proj is /w/x and becomes
  // "w/x". "../proj/x" leaves the root and comes back, so it ends as plain "x".
  const std::vector<TwoTexts> rows = {
      // pattern field holds the path, subject the expected result
      {"docs/../.git/HEAD", ".git/HEAD", true},
      {"/w/proj", ".", true},
      {"/w/proj/", ".", true},
      {"/w/proj/src/a.rs", "src/a.rs", true},
      {"/w//proj/./src/a.rs", "src/a.rs", true},
      {"/etc/hosts", "etc/hosts", true},
      {"../x", "w/x", true},
      {"../proj/x", "x", true},
      {"a\\..\\.git", ".git", true},
      {"", ".", true},
  };
  for (const TwoTexts& row : rows) EXPECT_EQ(normalize_tool_path(row.pattern, "/w/proj"), row.subject) << row.pattern;
}

// One call and one rule, with the direction to judge in. The name is what a failing row prints.
struct RuleRow {
  std::string name;
  std::string tool;
  std::string arguments;
  PermissionRule rule;
  bool for_allow;
  bool expected;
};

TEST(RuleMatchesTest, ReadsArgumentsAsTheToolDoes) {
  // This directory need not exist, because the longest existing prefix is what gets resolved. The
  // allow row for src/a.rs depends on that, as an allow rule needs a real form.
  const std::string root = "/w/p";
  // Empty braces as a rule's second member mean no pattern, which matches even unreadable calls;
  // an empty string is a pattern and matches neither file "a" nor host "a.com". Unreadable rows
  // come out true for deny and false for allow. In the user information row the host is what
  // follows the "@", so an allow rule for the name before it must miss.
  const std::vector<RuleRow> rows = {
      {"tool names compare with case", "Shell", R"({"command":"ls"})", {"shell", {}, {}}, false, false},
      {"no pattern matches readable calls", "shell", R"({"command":"ls"})", {"shell", {}, {}}, true, true},
      {"no pattern matches unreadable calls", "shell", "not json", {"shell", {}, {}}, true, true},
      {"other tools ignore the pattern", "grep", R"({"pattern":"x"})", {"grep", "zzz", {}}, true, true},
      {"positional path", "read_file", R"(["secrets/k"])", {"read_file", "secrets/**", {}}, false, true},
      {"positional command", "shell", R"(["rm -rf x"])", {"shell", "rm *", {}}, false, true},
      {"unreadable path hits deny", "write_file", "{", {"write_file", "src/**", {}}, false, true},
      {"unreadable path misses allow", "write_file", "{", {"write_file", "**", {}}, true, false},
      {"file tools read only file_path", "read_file", R"({"path":"secrets/k"})", {"read_file", "x", {}}, false,
       true},
      {"non-string path is unreadable", "read_file", R"({"file_path":5})", {"read_file", "x", {}}, false, true},
      {"positional array too long is unreadable", "fetch_url", R"(["a","b"])", {"fetch_url", "x", {}}, false, true},
      {"unreadable url misses allow", "fetch_url", R"({"url":""})", {"fetch_url", "x", {}}, true, false},
      {"unanalysable command misses allow", "shell", R"({"command":"ls > x"})", {"shell", "*", {}}, true, false},
      {"absolute path under root", "read_file", R"({"file_path":"/w/p/src/a.rs"})", {"read_file", "src/*", {}}, true,
       true},
      {"absolute pattern never matches", "read_file", R"({"file_path":"/etc/hosts"})", {"read_file", "/etc/*", {}},
       false, false},
      {"outside path keeps components", "read_file", R"({"file_path":"/etc/hosts"})", {"read_file", "etc/*", {}},
       false, true},
      {"doubled separator", "read_file", R"({"file_path":"/w//p/secrets/k"})", {"read_file", "secrets/**", {}}, false,
       true},
      {"dot-dot through the root", "read_file", R"({"file_path":"/w/p/../p/secrets/k"})",
       {"read_file", "secrets/**", {}}, false, true},
      {"host after user information", "fetch_url", R"({"url":"https://good.com:1@evil.com"})",
       {"fetch_url", "good.com", {}}, true, false},
      {"host by domain", "fetch_url", R"({"url":"api.Example.com/x"})", {"fetch_url", "example.com", {}}, true, true},
      {"empty file pattern", "read_file", R"({"file_path":"a"})", {"read_file", "", {}}, false, false},
      {"empty domain pattern", "fetch_url", R"({"url":"a.com"})", {"fetch_url", "", {}}, false, false},
  };
  for (const RuleRow& row : rows) {
    EXPECT_EQ(rule_matches(row.tool, row.arguments, row.rule, root, row.for_allow), row.expected) << row.name;
  }
}

// A link makes the lexical and the real path differ: deny and ask rules see both, allow rules
// need both.
TEST(RuleMatchesTest, JudgesBothTheLexicalAndTheRealPath) {
  tools::testing::TempDir root;
  tools::testing::write_bytes(root / "secrets" / "k", "x");
  // The target is relative, so it is resolved from the directory holding the link and reaches the
  // secrets directory beside it.
  std::filesystem::create_directory_symlink("secrets", root / "link");
  const std::string via_link = R"({"file_path":"link/k"})";
  // The call names link/k while the file is secrets/k. The deny rule matches through the real form
  // alone.
  EXPECT_TRUE(rule_matches("read_file", via_link, {"read_file", "secrets/**", {}}, root.str(), false));
  EXPECT_FALSE(rule_matches("read_file", via_link, {"read_file", "link/**", {}}, root.str(), true));
  EXPECT_FALSE(rule_matches("read_file", via_link, {"read_file", "secrets/**", {}}, root.str(), true));
  EXPECT_TRUE(rule_matches("read_file", via_link, {"read_file", "**/k", {}}, root.str(), true));
  // Nothing exists below the link here. The link is resolved as part of the existing prefix and
  // the rest, new/file, is appended unchanged.
  const PathForms forms = tool_path_forms("link/new/file", root.str());
  EXPECT_EQ(forms.lexical, "link/new/file");
  EXPECT_EQ(forms.real, "secrets/new/file");
}

TEST(ArgumentExtractionTest, DecodesObjectsAndPositionalArrays) {
  // Covers the ways a value can be missing: a null path is absent, a number or a list is not a
  // string, and an empty array leaves the URL out. A file_path of the wrong type does not fall
  // back to a "path" key. The arrays with a trailing number show that the first element is still
  // read by position.
  EXPECT_EQ(extract_path_arg("read_file", R"([".env", 1])"), ".env");
  EXPECT_EQ(extract_path_arg("grep", R"({"pattern":"x","path":"src"})"), "src");
  EXPECT_EQ(extract_path_arg("grep", R"({"pattern":"x","path":null})"), std::nullopt);
  EXPECT_EQ(extract_path_arg("read_file", R"({"file_path":1,"path":"x"})"), std::nullopt);
  EXPECT_EQ(extract_command_arg(R"(["ls", 5])"), "ls");
  EXPECT_EQ(extract_command_arg(R"({"command":["ls"]})"), std::nullopt);
  EXPECT_EQ(extract_url_host(R"({"url":"http://docs.example.com/a"})"), "docs.example.com");
  EXPECT_EQ(extract_url_host("[]"), std::nullopt);
}

}  // namespace
}  // namespace zarn::core::agent
