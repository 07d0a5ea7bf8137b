/*
 * Runs discovery over real temporary directory trees and checks which command names come out,
 * whose body wins and what is logged. Captured log lines serve as evidence: an empty log shows
 * that a file was never opened, and a count shows that each bad entry was reported once. The link
 * test also shows that a looping tree ends.
 */
#include "core/custom_command/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::custom_command {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::string> names(const CustomCommandMap& commands) {
  std::vector<std::string> out;
  for (const CustomCommand* command : list_custom_commands(commands)) out.push_back(command->name);
  return out;
}

// Using the directory as its own base makes the names relative to it.
CustomCommandMap discover(const stdfs::path& dir) {
  CustomCommandMap commands;
  discover_custom_commands(dir, dir, commands);
  return commands;
}

TEST(DiscoverCustomCommands, TheProjectWinsAndTheHomeCopyIsNeverRead) {
  test::TempDir project;
  test::TempDir home;
  // Points the home lookup at a temporary directory, so commands of the user running the tests
  // cannot leak in.
  const test::ScopedEnvironmentVariable home_variable("HOME", home.str());
  project.write(".zarn/commands/git/commit.md", "---\ndescription: project\n---\nCommit $ARGUMENTS");
  project.write(".claude/commands/git/commit.md", "---\ndescription: claude\n---\nno");
  project.write(".agents/commands/review.md", "Review");
  // Not UTF-8 and closed to its owner: reading it would log a warning.
  const stdfs::path home_copy = home.write(".zarn/commands/git/commit.md", "\xFF\xFE");
  ::chmod(home_copy.c_str(), 0);
  home.write(".claude/commands/home-only.md", "from home");

  test::LogCapture log;
  const CustomCommandMap commands = load_custom_commands(project.path());
  // Two obstacles guard the home copy because root can open a file of mode 0; in that case the
  // invalid UTF-8 would still bring a warning.
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(names(commands), (std::vector<std::string>{"git:commit", "home-only", "review"}));
  const CustomCommand* commit = find_custom_command(commands, "git:commit");
  ASSERT_NE(commit, nullptr);
  EXPECT_EQ(*commit, (CustomCommand{.name = "git:commit", .description = "project", .argument_hint = "",
                                    .body = "Commit $ARGUMENTS"}));
  EXPECT_EQ(find_custom_command(commands, "home-only")->body, "from home");
}

// a/b.md and a:b.md both map to the name "a:b", as the path separator becomes a colon.
TEST(DiscoverCustomCommands, APathAndAColonNameClashAndTheFirstListedWins) {
  test::TempDir dir;
  dir.write("a/b.md", "nested");
  dir.write("a:b.md", "flat");
  // The listing order decides, so learn it the same way discovery does.
  std::string first;
  for (const auto& entry : stdfs::directory_iterator(dir.path())) {
    first = entry.path().filename() == "a" ? "nested" : "flat";
    break;
  }
  const CustomCommandMap commands = discover(dir.path());
  EXPECT_EQ(names(commands), std::vector<std::string>{"a:b"});
  EXPECT_EQ(commands.at("a:b").body, first);
}

TEST(DiscoverCustomCommands, OnlyMarkdownFilesByTheirLastExtension) {
  test::TempDir dir;
  for (const char* file : {"a.md", ".md", "b.MD", "c.md.bak", "d", "e.txt", ".hidden.md", "x.y.md"}) dir.write(file, "t");
  // The dot of ".hidden" sorts before the letters.
  EXPECT_EQ(names(discover(dir.path())), (std::vector<std::string>{".hidden", "a", "x.y"}));
}

TEST(DiscoverCustomCommands, BadFilesAndDirectoriesAreWarnedAndSkipped) {
  test::TempDir dir;
  // 0xC3 announces a two-byte sequence, but 0x28 is no continuation byte, so the text is not valid
  // UTF-8.
  dir.write("cmds/bad.md", "\xC3\x28");
  dir.write("cmds/good.md", "ok");
  // A dangling link is not taken for a directory, so it goes on as a command file and fails on
  // reading. With bad.md that makes the two file warnings expected below.
  dir.link("cmds/dangling.md", dir / "missing.md");
  test::LogCapture log;
  const CustomCommandMap commands = discover(dir / "cmds");
  CustomCommandMap none;
  // Called directly on a missing directory, discovery warns; load_custom_commands would have
  // passed over it.
  discover_custom_commands(dir / "absent", dir / "absent", none);
  const auto lines = log.lines();
  EXPECT_EQ(names(commands), std::vector<std::string>{"good"});
  EXPECT_EQ(test::lines_containing(lines, "Failed to read command file").size(), 2u);
  EXPECT_EQ(test::lines_containing(lines, "Failed to read commands directory").size(), 1u);
  EXPECT_TRUE(none.empty());
}

// The walk starts with cmds on its list of ancestors. "self" is cmds again and is skipped;
// "linked" leads to shared/deep/x.md, where "back" is skipped as well. "up" enters the parent,
// skips cmds there and reaches x.md a second time under another name.
TEST(DiscoverCustomCommands, DirectoryLinksAreFollowedButALoopEnds) {
  test::TempDir dir;
  dir.write("cmds/top.md", "t");
  dir.write("shared/deep/x.md", "x");
  dir.link("cmds/up", "..");          // the parent: holds cmds itself
  dir.link("cmds/self", ".");         // the directory itself
  dir.link("cmds/linked", dir / "shared");
  dir.link("shared/deep/back", dir / "cmds");  // reached through "linked": an ancestor again
  const CustomCommandMap commands = discover(dir / "cmds");
  const std::vector<std::string> found = names(commands);
  EXPECT_NE(std::ranges::find(found, "top"), found.end());
  EXPECT_NE(std::ranges::find(found, "linked:deep:x"), found.end());
  // "up" enters the parent once, which finds shared/ and cmds/ below it but not cmds again.
  EXPECT_NE(std::ranges::find(found, "up:shared:deep:x"), found.end());
  EXPECT_EQ(std::ranges::find(found, "self:top"), found.end());
  // Every pass round a loop would lengthen the names. The longest one expected,
  // "up:shared:deep:x", has 16 bytes, so 60 leaves ample room.
  for (const std::string& name : found) EXPECT_LT(name.size(), 60u) << name;
}

}  // namespace
}  // namespace zarn::core::custom_command
