/*
 * Checks the path rules and the notices against real files, links and a pipe, and the purely
 * textual rules against literal paths. Error texts are compared in full, so rewording a message in
 * the implementation breaks these tests. Results are canonical while the expected values are built
 * from the temporary directory's path, so that path must itself contain no links.
 */
#include "tools/workspace_path.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools {
namespace {

using testing::TempDir;
using testing::write_bytes;

// A success comes back marked "ok: " with its path, so a test expecting an error shows what was
// resolved instead.
std::string error_of(const std::expected<std::filesystem::path, ToolError>& result) {
  return result ? std::string("ok: ") + result->string() : result.error().message();
}

TEST(ResolveWorkspacePathTest, RelativeAbsoluteAndMissing) {
  TempDir w;
  write_bytes(w / "src/main.c", "x");
  EXPECT_EQ(resolve_workspace_path("src/main.c", w.path(), true).value(), w / "src/main.c");
  EXPECT_EQ(resolve_workspace_path("src/../src/./main.c", w.path(), true).value(), w / "src/main.c");
  // An empty path joins to the root with a "/" at the end, which realpath drops.
  EXPECT_EQ(resolve_workspace_path("", w.path(), true).value(), w.path());
  EXPECT_EQ(error_of(resolve_workspace_path("src/missing.c", w.path(), true)),
            "tool execution failed: failed to resolve path '" + w.str() +
                "/src/missing.c': No such file or directory (os error 2)");
  EXPECT_EQ(error_of(resolve_workspace_path("/etc/hosts", w.path(), true)),
            "tool execution failed: path '/etc/hosts' is outside the workspace boundary");
  // Needs /etc/hosts to exist and to be no link, as its canonical path must equal the given one.
  EXPECT_EQ(resolve_workspace_path("/etc/hosts", w.path(), false).value(), "/etc/hosts");
}

TEST(ResolveWorkspacePathTest, BoundaryIsJudgedOnCanonicalPaths) {
  TempDir base;
  const std::filesystem::path w = base / "w";
  write_bytes(base / "outside/x", "secret");
  // Compared as plain text, "wb" would begin with the root's "w" and pass; comparing components
  // tells them apart.
  write_bytes(base / "wb/f", "a sibling whose name extends the root's");
  std::filesystem::create_directories(w / "a");
  std::filesystem::create_symlink(base / "outside/x", w / "out");
  // The message names where the link leads, not the link, because the check sees only the
  // canonical path.
  EXPECT_EQ(error_of(resolve_workspace_path("out", w, true)),
            "tool execution failed: path '" + (base / "outside/x").string() + "' is outside the workspace boundary");
  EXPECT_EQ(resolve_workspace_path("out", w, false).value(), base / "outside/x");
  // Leaving the root and coming back is allowed: only the place where the path ends is judged.
  EXPECT_EQ(resolve_workspace_path("../w/a", w, true).value(), w / "a");
  EXPECT_FALSE(resolve_workspace_path("../wb/f", w, true));
}

TEST(ResolveWorkspacePathTest, VanishedRootFailsEveryRestrictedPath) {
  TempDir other;
  write_bytes(other / "f", "x");
  const std::filesystem::path gone = other / "gone";
  // The file itself resolves, so this error comes from the second lookup, that of the root.
  EXPECT_EQ(error_of(resolve_workspace_path((other / "f").string(), gone, true)),
            "tool execution failed: failed to resolve workspace path '" + gone.string() +
                "': No such file or directory (os error 2)");
  EXPECT_TRUE(resolve_workspace_path((other / "f").string(), gone, false));
}

TEST(LexicalNormalizeTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/w/a/../b/./c", "/w/b/c"}, {"/w/..", "/"},        {"/..", "/"},   {"/../x", "/x"},
      {"/w//a///b/", "/w/a/b"},    {"/w/a/../../..", "/"}, {"a/../b", "b"}, {"../x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lexical_normalize(in).string(), out) << in;
}

TEST(LiesWithinTest, ComponentWise) {
  EXPECT_TRUE(lies_within("/w/a", "/w/a"));
  EXPECT_TRUE(lies_within("/w/a/b", "/w/a"));
  EXPECT_FALSE(lies_within("/w/ab", "/w/a"));
  EXPECT_FALSE(lies_within("/w", "/w/a"));
  // The root "/" is a single component, which every absolute path shares.
  EXPECT_TRUE(lies_within("/anything", "/"));
}

TEST(ResolveExistingPrefixTest, FollowsLinksAndKeepsTheMissingTail) {
  TempDir w;
  TempDir outside;
  std::filesystem::create_directories(w / "d");
  std::filesystem::create_directory_symlink(outside.path(), w / "out");
  std::filesystem::create_symlink("d/../d", w / "rel");
  std::filesystem::create_symlink(outside / "new.txt", w / "dangling");
  // "out" is replaced by its target; "x" does not exist there, so "x" and "y" are appended without
  // being resolved.
  EXPECT_EQ(resolve_existing_prefix(w / "out/x/y").value(), outside / "x/y");
  EXPECT_EQ(resolve_existing_prefix(w / "rel/f").value(), w / "d/f");
  // The link exists even though its target does not, so it is still followed and the result is
  // where a write would create the file.
  EXPECT_EQ(resolve_existing_prefix(w / "dangling").value(), outside / "new.txt");
  EXPECT_EQ(resolve_existing_prefix(w / "d/missing/f").value(), w / "d/missing/f");
  std::filesystem::create_symlink(w / "loop", w / "loop");
  // Each hop puts the components of the link back in front, until the hop limit answers with
  // ELOOP.
  EXPECT_EQ(resolve_existing_prefix(w / "loop/f").error(), ELOOP);
}

// Sparse, so the size is real but no disk is used.
void make_sparse(const std::filesystem::path& path, off_t size) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(FileNoticeTest, SizeLimitIsInclusive) {
  TempDir w;
  make_sparse(w / "at_limit", 104857600);
  make_sparse(w / "over_limit", 104857601);
  EXPECT_FALSE(file_size_notice(w / "at_limit"));
  const auto notice = file_size_notice(w / "over_limit");
  ASSERT_TRUE(notice);
  // One byte over the limit still reads as 100 MB, since the size is divided in whole numbers.
  EXPECT_EQ(notice->content,
            "File '" + (w / "over_limit").string() + "' is too large (100 MB). Maximum allowed size is 100 MB.");
  EXPECT_TRUE(notice->is_error);
  EXPECT_FALSE(file_size_notice(w / "missing"));
}

TEST(FileNoticeTest, BinaryProbeLooksAtTheFirst8192BytesOnly) {
  TempDir w;
  write_bytes(w / "empty", "");
  // Here the 0 byte is at index 8192, just past the probe; in "edge_nul" it is at 8191, the last
  // byte probed.
  write_bytes(w / "late_nul", std::string(8192, 'a') + '\0');
  write_bytes(w / "edge_nul", std::string(8191, 'a') + '\0');
  // The length is given because the literal contains 0 bytes and would otherwise end at the first.
  // Latin letters in UTF-16 carry a 0 byte each, so such text counts as binary.
  write_bytes(w / "utf16", std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_FALSE(binary_file_notice(w / "empty"));
  EXPECT_FALSE(binary_file_notice(w / "late_nul"));
  EXPECT_FALSE(binary_file_notice(w / "missing"));
  ASSERT_TRUE(binary_file_notice(w / "edge_nul"));
  const auto notice = binary_file_notice(w / "utf16");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->content,
            "File '" + (w / "utf16").string() + "' appears to be a binary file and cannot be read as text.");
  EXPECT_TRUE(notice->is_error);
}

// Opening a pipe for reading normally waits for a writer, and there is none here, so a blocking
// open would hang the test.
TEST(FileNoticeTest, FifoGetsNoNoticeAndDoesNotBlock) {
  TempDir w;
  ASSERT_EQ(::mkfifo((w / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(file_size_notice(w / "pipe"));
  EXPECT_FALSE(binary_file_notice(w / "pipe"));
}

}  // namespace
}  // namespace zarn::tools
