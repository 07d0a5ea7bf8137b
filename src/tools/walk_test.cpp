/*
 * Runs the walk on real trees in temporary directories. The order of a listing is up to the file
 * system, so the tests sort the names, compare positions or count entries instead of expecting one
 * fixed order. Two cases change the tree from inside the visitor, between the listing of a
 * directory and the attempt to enter what it listed.
 */
#include "tools/walk.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools {
namespace {

using testing::TempDir;
using testing::write_bytes;

// Gives the visited paths relative to the root, sorted, with "/" after a directory and "@" after a
// link, so one comparison checks both names and types. The default empty `skip` matches no entry,
// since no entry has an empty name.
std::vector<std::string> walk_names(const std::filesystem::path& root, std::string_view skip = {}) {
  std::vector<std::string> seen;
  walk_tree(root, [&](const WalkEntry& entry) {
    seen.push_back(entry.path().lexically_relative(root).string() + (entry.type == EntryType::Directory ? "/" : "") +
                   (entry.type == EntryType::Symlink ? "@" : ""));
    return entry.name == skip ? WalkStep::Skip : WalkStep::Continue;
  });
  std::sort(seen.begin(), seen.end());
  return seen;
}

TEST(WalkTest, VisitsEveryEntryAndNoLinkBelowTheRoot) {
  TempDir w;
  write_bytes(w / "tree/a/b/c.txt", "c");
  write_bytes(w / "tree/.hidden/h", "h");
  write_bytes(w / "outside/o.txt", "o");
  std::filesystem::create_directory_symlink(w / "outside", w / "tree/link");
  std::filesystem::create_directory_symlink(w / "tree", w / "root_link");
  const std::vector<std::string> expected = {".hidden/", ".hidden/h", "a/", "a/b/", "a/b/c.txt", "link@"};
  EXPECT_EQ(walk_names(w / "tree"), expected);
  EXPECT_EQ(walk_names(w / "root_link"), expected);  // the root itself is followed
  // A skipped directory is still reported, because the visitor sees it before the walk would enter
  // it; only "a/b/" and "a/b/c.txt" drop out.
  EXPECT_EQ(walk_names(w / "tree", "a"), (std::vector<std::string>{".hidden/", ".hidden/h", "a/", "link@"}));
}

TEST(WalkTest, EachEntryComesWithItsDirectorysDescriptor) {
  TempDir w;
  write_bytes(w / "x/top.txt", "t");
  write_bytes(w / "x/a/b/deep.txt", "d");
  std::size_t seen = 0;
  walk_tree(w / "x", [&](const WalkEntry& entry) {
    struct stat by_name {};
    struct stat by_path {};
    EXPECT_GE(entry.directory_fd, 0) << entry.path();
    EXPECT_EQ(::fstatat(entry.directory_fd, entry.name.data(), &by_name, AT_SYMLINK_NOFOLLOW), 0) << entry.path();
    EXPECT_EQ(::lstat(entry.path().c_str(), &by_path), 0) << entry.path();
    // Equal inodes show that the descriptor belongs to the directory holding the entry, not merely
    // to some open directory.
    EXPECT_EQ(by_name.st_ino, by_path.st_ino) << entry.path();
    ++seen;
    return WalkStep::Continue;
  });
  EXPECT_EQ(seen, 4u);  // top.txt, a, a/b and deep.txt
}

TEST(WalkTest, ContentsFollowTheirDirectory) {
  TempDir w;
  write_bytes(w / "x/1/f", "");
  write_bytes(w / "x/2/g", "");
  std::vector<std::string> order;
  walk_tree(w / "x", [&](const WalkEntry& entry) {
    order.push_back(entry.path().lexically_relative(w / "x").string());
    return WalkStep::Continue;
  });
  ASSERT_EQ(order.size(), 4u);
  const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  // Each directory holds one file, so whichever of "1" and "2" is listed first, its file must come
  // directly after it.
  EXPECT_EQ(at("1/f"), at("1") + 1);
  EXPECT_EQ(at("2/g"), at("2") + 1);
}

// A directory swapped for a link to another tree after it was listed, before it is entered.
TEST(WalkTest, EntersNoDirectoryThatBecameALink) {
  TempDir w;
  write_bytes(w / "t/a/inside", "");
  write_bytes(w / "outside/secret", "");
  std::vector<std::string> names;
  walk_tree(w / "t", [&](const WalkEntry& entry) {
    if (entry.name == "a") {
      // By now the walk has settled the type of "a" as a directory, so it will try to enter it
      // after this call returns. The open by name then meets the link and fails, and "secret" is
      // never reported.
      std::filesystem::rename(w / "t/a", w / "moved");
      std::filesystem::create_directory_symlink(w / "outside", w / "t/a");
    }
    names.push_back(std::string(entry.name));
    return WalkStep::Continue;
  });
  EXPECT_EQ(names, std::vector<std::string>{"a"});
}

TEST(WalkTest, GoesOnPastVanishedEntries) {
  TempDir w;
  write_bytes(w / "t/gone/x", "");
  write_bytes(w / "t/gone2", "");
  write_bytes(w / "t/z/after", "");
  std::vector<std::string> files;
  walk_tree(w / "t", [&](const WalkEntry& entry) {
    // Whatever comes first removes the other two, so some listed entries vanish before their turn.
    if (files.empty() && entry.name != "z" && entry.name != "after") {
      std::filesystem::remove_all(w / "t/gone");
      std::filesystem::remove_all(w / "t/gone2");
    }
    if (entry.type == EntryType::File) files.push_back(std::string(entry.name));
    // Added on every visit, so the `files.empty()` test above can hold for the first reported
    // entry only.
    files.push_back("seen");
    return WalkStep::Continue;
  });
  // "after" lies one level down in "z", which is never removed, so it must turn up in any listing
  // order.
  EXPECT_NE(std::find(files.begin(), files.end(), "after"), files.end());
  EXPECT_TRUE(walk_names(w / "missing").empty());
}

TEST(WalkTest, GoesOnPastUnreadableDirectories) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir w;
  write_bytes(w / "t/locked/secret", "");
  write_bytes(w / "t/z/after", "");
  ::chmod((w / "t/locked").c_str(), 0);
  std::vector<std::string> files;
  walk_tree(w / "t", [&](const WalkEntry& entry) {
    if (entry.type == EntryType::File) files.push_back(std::string(entry.name));
    return WalkStep::Continue;
  });
  ::chmod((w / "t/locked").c_str(), 0700);
  // "locked" itself is reported, but as a directory, so it adds nothing here; its listing comes
  // back empty and the walk goes on to "z".
  EXPECT_EQ(files, std::vector<std::string>{"after"});
}

}  // namespace
}  // namespace zarn::tools
