/*
 * Drives the write tool against real temporary directories and compares the exact message as well
 * as the bytes on disk. Most cases go through the fixture's write helper, which builds a tool for
 * the temporary workspace and flattens its result to text; the others call a tool directly to
 * inspect the error or pass unusual arguments. Between them they cover line counting, path
 * joining, the workspace boundary, links, failure texts and how an existing file is replaced.
 */
#include "tools/builtin/write_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class WriteFileTest : public ::testing::Test {
 protected:
  // Returns the success content or the error message as one string, so a caller that ignores the
  // result will not notice a failed write.
  std::string write(const std::string& path, const std::string& content, bool restrict_workspace = true) {
    WriteFileTool tool{w.path(), restrict_workspace};
    auto result = call_tool(tool, args({{"file_path", path}, {"content", content}}));
    return result ? result->content : result.error().message();
  }

  TempDir w;
};

TEST_F(WriteFileTest, ReportsLinesAndBytes) {
  // The first case creates f.txt and the later ones replace it, so shorter content must also leave
  // no old bytes behind. The last case is one character in two bytes, which shows that the size
  // counts bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"", "(0 lines, 0 bytes)"},     {"a\nb", "(2 lines, 3 bytes)"}, {"a\nb\n", "(2 lines, 4 bytes)"},
      {"\n\n", "(2 lines, 2 bytes)"}, {"x", "(1 lines, 1 bytes)"},    {"\xC3\xA9", "(1 lines, 2 bytes)"},
  };
  for (const auto& [content, tail] : cases) {
    EXPECT_EQ(write("f.txt", content), std::string("Successfully wrote to 'f.txt' ") + tail);
    EXPECT_EQ(read_bytes(w / "f.txt"), content);
  }
}

TEST_F(WriteFileTest, CreatesParentsAndNamesThePathAsSent) {
  EXPECT_EQ(write("new/dir/f.txt", "hi"), "Successfully wrote to 'new/dir/f.txt' (1 lines, 2 bytes)");
  EXPECT_EQ(read_bytes(w / "new/dir/f.txt"), "hi");
  // "sub" does not exist and need not: the ".." is removed lexically before the disk is touched.
  EXPECT_EQ(write("sub/../g.txt", "g"), "Successfully wrote to 'sub/../g.txt' (1 lines, 1 bytes)");
  EXPECT_TRUE(std::filesystem::exists(w / "g.txt"));
  EXPECT_EQ(write((w / "abs.txt").string(), "a"), "Successfully wrote to '" + (w / "abs.txt").string() + "' (1 lines, 1 bytes)");
}

TEST_F(WriteFileTest, BoundaryMessagesNameTheJoinedPath) {
  EXPECT_EQ(write("../outside.txt", "x"),
            "tool execution failed: path '" + w.str() + "/../outside.txt' is outside the workspace boundary");
  EXPECT_FALSE(std::filesystem::exists(w.path().parent_path() / "outside.txt"));
  TempDir other;
  // This link leads into the workspace, yet the path is refused because its spelling already lies
  // outside the root, and the lexical check comes first.
  std::filesystem::create_directory_symlink(w.path(), other / "link_to_w");
  EXPECT_EQ(write((other / "link_to_w/f").string(), "x"),
            "tool execution failed: path '" + (other / "link_to_w/f").string() + "' is outside the workspace boundary");
}

TEST_F(WriteFileTest, LinkInsideTheWorkspaceCannotLeadOutside) {
  TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), w / "out");
  EXPECT_EQ(write("out/x", "x"),
            "tool execution failed: path '" + (outside / "x").string() + "' is outside the workspace boundary");
  // "deeper" does not exist, so only "out" is resolved and the remaining components are appended
  // to its target.
  EXPECT_EQ(write("out/deeper/x", "x"),
            "tool execution failed: path '" + (outside / "deeper/x").string() + "' is outside the workspace boundary");
  // The link's target is missing, but the path must still be judged by that target, since writing
  // through the link would create it.
  std::filesystem::create_symlink(outside / "created.txt", w / "dangling");
  EXPECT_EQ(write("dangling", "x"),
            "tool execution failed: path '" + (outside / "created.txt").string() + "' is outside the workspace boundary");
  // Also proves that the refusal comes before parent creation; otherwise "deeper" would be left
  // here.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // Unrestricted, the link is simply followed.
  EXPECT_EQ(write("out/x", "x", false), "Successfully wrote to 'out/x' (1 lines, 1 bytes)");
  EXPECT_EQ(read_bytes(outside / "x"), "x");
  // A link that stays inside is fine.
  std::filesystem::create_directories(w / "real");
  // The relative target "real" is looked up from the link's own directory, so it stays inside the
  // workspace.
  std::filesystem::create_directory_symlink("real", w / "alias");
  EXPECT_EQ(write("alias/f", "y"), "Successfully wrote to 'alias/f' (1 lines, 1 bytes)");
  EXPECT_EQ(read_bytes(w / "real/f"), "y");
}

TEST_F(WriteFileTest, DotDotAtTheRootStaysThere) {
  // Both paths normalize to "/", which has no file name. They run unrestricted because the
  // boundary check would otherwise answer first.
  EXPECT_EQ(write("/..", "x", false), "tool execution failed: invalid file path: no parent");
  EXPECT_EQ(write("/", "x", false), "tool execution failed: invalid file path: no parent");
  // "/../<w>/f" is "/<w>/f", not a path relative to the current directory.
  const std::string via_root = "/.." + (w / "f").string();
  EXPECT_EQ(write(via_root, "x", false), "Successfully wrote to '" + via_root + "' (1 lines, 1 bytes)");
  EXPECT_EQ(read_bytes(w / "f"), "x");
}

TEST_F(WriteFileTest, WriteFailures) {
  // An empty path joins to the workspace directory itself, so it passes the boundary and fails
  // only at the write.
  EXPECT_EQ(write("", "x"),
            "tool execution failed: failed to write file '" + w.str() + "': Is a directory (os error 21)");
  write_bytes(w / "plain", "p");
  EXPECT_EQ(write("plain/f", "x"), "tool execution failed: failed to create parent directories for '" + w.str() +
                                       "/plain/f': Not a directory (os error 20)");
  // Nothing reads from this pipe, so opening it for writing could block; the refusal rests on the
  // file type alone.
  ASSERT_EQ(::mkfifo((w / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(write("pipe", "x"),
            "tool execution failed: failed to write file '" + (w / "pipe").string() + "': not a regular file (FIFO)");
  WriteFileTool gone{w / "gone", false};
  auto result = call_tool(gone, args({{"file_path", "/tmp/x"}, {"content", "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "tool execution failed: failed to resolve workspace path '" +
                                          (w / "gone").string() + "': No such file or directory (os error 2)");
}

TEST_F(WriteFileTest, ReplacesAtomicallyKeepingModeAndHardLinks) {
  write_bytes(w / "script.sh", "old");
  ::chmod((w / "script.sh").c_str(), 0750);
  struct stat before {};
  ::stat((w / "script.sh").c_str(), &before);
  write("script.sh", "new content");
  struct stat after {};
  ::stat((w / "script.sh").c_str(), &after);
  EXPECT_EQ(read_bytes(w / "script.sh"), "new content");
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a replaced file is a new inode: written beside and renamed";

  write_bytes(w / "linked", "old");
  // The second name raises the link count to 2, which selects the in-place write; a rename would
  // leave other_name with the old bytes.
  std::filesystem::create_hard_link(w / "linked", w / "other_name");
  write("linked", "both");
  EXPECT_EQ(read_bytes(w / "other_name"), "both");
  // Neither replacement may leave its temporary file beside the target.
  for (const auto& entry : std::filesystem::directory_iterator(w.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(WriteFileTest, ArgumentsAndApproval) {
  WriteFileTool tool{w.path(), true};
  EXPECT_TRUE(tool.needs_approval());
  auto missing = call_tool(tool, args({{"file_path", "f"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "invalid arguments: missing field `content`");
  // An array fills the fields in schema order: path first, then content.
  auto positional = call_tool(tool, nlohmann::json::array({"p.txt", "v"}));
  ASSERT_TRUE(positional);
  EXPECT_EQ(read_bytes(w / "p.txt"), "v");
}

}  // namespace
}  // namespace zarn::tools::builtin
