/*
 * Tests the glob tool on real files in a temporary directory, with modification times set by hand
 * so that the newest-first order is predictable. Most checks compare the complete text of a
 * result, including the closing count, through the fixture's helper that folds success and failure
 * into one string. Thread count, limits, refused arguments and the workspace boundary each have
 * their own test.
 */
#include "tools/builtin/glob.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;
using testing::write_bytes;

// Sets access and modification time alike, and acts on a link itself instead of its target. A
// failed ASSERT_EQ leaves only this helper, not the test that called it.
void set_mtime(const std::filesystem::path& path, long seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class GlobTest : public ::testing::Test {
 protected:
  // Only a ToolError gets the "ERROR " prefix. A ToolResponse with is_error set comes back as bare
  // text, so its flag has to be checked separately.
  std::string content(nlohmann::json arguments) {
    auto result = call_tool(tool, std::move(arguments));
    return result ? result->content : "ERROR " + result.error().message();
  }
  void file(std::string_view name, long seconds, long nanoseconds = 0) {
    // The write comes first, because writing would replace the time set on the file.
    write_bytes(w / name, "x");
    set_mtime(w / name, seconds, nanoseconds);
  }

  TempDir w;
  // Declared after the directory because its initialiser takes the path from it; restricted to
  // that root.
  GlobTool tool{w.path(), true};
};

TEST_F(GlobTest, NewestFirstDotDirectoriesButNotGit) {
  file("src/a.txt", 1000);
  file("src/d/b.txt", 3000);
  file("src/d/e/c.txt", 2000, 5);
  file("src/d/e/tie.txt", 2000, 5);
  file("src/d/e/later.txt", 2000, 6);
  file("src/skip.md", 9000);
  file(".github/x.txt", 500);
  file(".git/x.txt", 9000);
  file("src/.git/y.txt", 9000);
  // The link's name fits the pattern, but it is not a regular file, so it must not be listed.
  std::filesystem::create_symlink(w / "src/a.txt", w / "src/link.txt");
  const std::string got = content(args({{"pattern", "  src/**/*.txt "}}));
  // c and tie share a time, so the order the directory lists them in decides.
  bool c_first = false;
  // Both files have the time 2000 s + 5 ns, and the tool's stable sort keeps ties in walk order;
  // the first of the two names met here is expected first.
  for (const auto& entry : std::filesystem::directory_iterator(w / "src/d/e")) {
    const auto name = entry.path().filename();
    if (name == "c.txt" || name == "tie.txt") {
      c_first = name == "c.txt";
      break;
    }
  }
  const std::string ties = c_first ? "src/d/e/c.txt\nsrc/d/e/tie.txt" : "src/d/e/tie.txt\nsrc/d/e/c.txt";
  EXPECT_EQ(got, "src/d/b.txt\nsrc/d/e/later.txt\n" + ties + "\nsrc/a.txt\n\n(5 files)");
  // "*" also crosses "/", and the limit is applied after sorting, so the one file left is the
  // newest.
  EXPECT_EQ(content(args({{"pattern", "*.txt"}, {"limit", 1}})), "src/d/b.txt\n\n(1 files)");
  EXPECT_EQ(content(args({{"pattern", ".github/*"}})), ".github/x.txt\n\n(1 files)");
  EXPECT_EQ(content(args({{"pattern", "./src/*.txt"}})), "No files matched the pattern.");
  // Paths are relative to the directory searched, and a limit of 0 is raised to 1.
  EXPECT_EQ(content(args({{"pattern", "*.txt"}, {"path", "src/d/e"}, {"limit", 0}})), "later.txt\n\n(1 files)");
  EXPECT_EQ(content(nlohmann::json::array({"*.md", nullptr})), "src/skip.md\n\n(1 files)");
}

// Several threads list what one does, ties in the same walk order: most files share a time.
TEST_F(GlobTest, OneThreadListsWhatSeveralList) {
  for (int i = 0; i < 60; ++i) {
    // Spreads the files over 12 directories, five in each. Times run from 1000 to 1024, and 19
    // files fall on exactly 1000, wherever i is a multiple of 5 or 7.
    file("d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", 1000 + i % 5 * (i % 7));
  }
  const GlobTool single{w.path(), true, 1};
  const auto arguments = args({{"pattern", "**/*.txt"}, {"limit", 1000}});
  auto one = call_tool(single, arguments);
  ASSERT_TRUE(one);
  EXPECT_EQ(content(arguments), one->content);
  // Two equal error texts would pass the comparison above, so the count is checked too.
  EXPECT_NE(one->content.find("(60 files)"), std::string::npos);
}

TEST_F(GlobTest, Limits) {
  // 2100 files exceed both the default limit of 200 and the ceiling of 2000, so each of them shows
  // in the count.
  for (int i = 0; i < 2100; ++i) write_bytes(w / std::string("f").append(std::to_string(i)), "");
  const auto count = [&](nlohmann::json arguments) {
    const std::string got = content(std::move(arguments));
    return got.substr(got.rfind("\n\n") + 2);
  };
  EXPECT_EQ(count(args({{"pattern", "f*"}})), "(200 files)");
  EXPECT_EQ(count(args({{"pattern", "f*"}, {"limit", 5000}})), "(2000 files)");
  EXPECT_EQ(count(args({{"pattern", "f*"}, {"limit", 0}})), "(1 files)");
}

TEST_F(GlobTest, Failures) {
  write_bytes(w / "plain", "");
  struct Case {
    nlohmann::json arguments;
    std::string text;
  };
  // A null limit is refused although a null path is accepted, since the schema lists only the path
  // as nullable. A path to a plain file is an answer to the model, hence no "ERROR " prefix.
  const Case cases[] = {
      {args({{"pattern", "   "}}), "ERROR invalid arguments: pattern must not be empty"},
      {args({{"path", "."}}), "ERROR invalid arguments: missing field `pattern`"},
      {args({{"pattern", "*"}, {"limit", nullptr}}),
       "ERROR invalid arguments: invalid type: null, expected a non-negative integer for `limit`"},
      {args({{"pattern", "{a"}}), "ERROR invalid arguments: invalid glob pattern: unclosed alternate group; missing '}'"},
      {args({{"pattern", "*"}, {"path", "plain"}}), std::string("'").append((w / "plain").string()).append("' is not a directory")},
      {args({{"pattern", "*"}, {"path", "/"}}),
       "ERROR tool execution failed: path '/' is outside the workspace boundary"},
  };
  for (const Case& c : cases) EXPECT_EQ(content(c.arguments), c.text) << c.arguments.dump();
  auto not_dir = call_tool(tool, args({{"pattern", "*"}, {"path", "plain"}}));
  ASSERT_TRUE(not_dir);
  EXPECT_TRUE(not_dir->is_error);
  EXPECT_EQ(content(args({{"pattern", "*"}, {"path", "missing"}})).rfind("ERROR tool execution failed: failed to resolve path", 0), 0u);
}

TEST_F(GlobTest, RestrictedWalkListsNothingOutsideTheRoot) {
  TempDir outside;
  write_bytes(outside / "o.txt", "");
  write_bytes(w / "in.txt", "");
  std::filesystem::create_directory_symlink(outside.path(), w / "out");
  // The pattern would match below the link too, but the walk does not enter it.
  EXPECT_EQ(content(args({{"pattern", "**"}})), "in.txt\n\n(1 files)");
  GlobTool free_tool{w.path(), false};
  auto result = call_tool(free_tool, args({{"pattern", "*"}, {"path", outside.str()}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content, "o.txt\n\n(1 files)");
  EXPECT_FALSE(tool.needs_approval());
  EXPECT_EQ(tool.label(), "glob");
}

}  // namespace
}  // namespace zarn::tools::builtin
