/*
 * Exercises edit_file against real files in a temporary directory, checking both the answer and
 * the bytes left on disk. Most tests go through the fixture's edit helper, which sends JSON
 * arguments through call_tool as a model's call would. The test for concurrent changes calls
 * plan_edit and apply_edit separately to put a write between them, and the failed-write test runs
 * the edit in a child process with a file size limit. An outer failure means a ToolError; a result
 * with is_error set is a refusal the model can act on.
 */
#include "tools/builtin/edit_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// The tool is restricted to the temporary directory, and relative paths in the tests resolve
// against it.
class EditFileTest : public ::testing::Test {
 protected:
  ToolResult edit(const std::string& path, const std::string& old_string, const std::string& new_string) {
    return call_tool(tool, args({{"file_path", path}, {"old_string", old_string}, {"new_string", new_string}}));
  }

  // Must stay declared before tool, whose initialiser uses its path; members are initialised in
  // declaration order.
  TempDir w;
  EditFileTool tool{w.path(), true};
};

TEST_F(EditFileTest, CrlfFileKeepsCrlfWhateverTheTextsUse) {
  for (const auto& [old_string, new_string] :
       {std::pair{"two\nthree", "2\n3\n3.5"}, std::pair{"two\r\nthree", "2\r\n3\r\n3.5"}}) {
    // Written anew in each round, because the edit of the previous round has already replaced the
    // lines.
    write_bytes(w / "f.txt", "one\r\ntwo\r\nthree\r\nfour\r\n");
    auto result = edit("f.txt", old_string, new_string);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->is_error) << result->content;
    EXPECT_EQ(read_bytes(w / "f.txt"), "one\r\n2\r\n3\r\n3.5\r\nfour\r\n");
    // The "\r" is part of each diff line, so the CRLF endings show in the output. The hunk goes
    // from 4 lines to 5 because two lines become three.
    EXPECT_EQ(result->content,
              "--- f.txt\n+++ f.txt\n@@ -1,4 +1,5 @@\n one\r\n-two\r\n-three\r\n+2\r\n+3\r\n+3.5\r\n four\r\n");
  }
}

TEST_F(EditFileTest, LineEndingAdaptation) {
  write_bytes(w / "lf.txt", "a\nb\nc\n");
  // The reverse case: CRLF texts sent for an LF file are reduced to LF, and no "\r" reaches the
  // file.
  ASSERT_FALSE(edit("lf.txt", "a\r\nb", "x\r\ny")->is_error);
  EXPECT_EQ(read_bytes(w / "lf.txt"), "x\ny\nc\n");

  // One CRLF makes it a CRLF file, so a text across its LF-only break is not found.
  write_bytes(w / "mixed.txt", "a\r\nb\nc");
  // The search text becomes "b\r\nc", which the bytes "b\nc" do not contain.
  EXPECT_TRUE(edit("mixed.txt", "b\nc", "z")->is_error);
  EXPECT_EQ(read_bytes(w / "mixed.txt"), "a\r\nb\nc");
}

TEST_F(EditFileTest, NotFoundAndNotUniqueChangeNothing) {
  write_bytes(w / "f.txt", "x = 1\nx = 1\n");
  auto several = edit("f.txt", "x = 1", "x = 2");
  // The outer result succeeds and is_error carries the refusal, so the message reaches the model
  // as an ordinary response.
  ASSERT_TRUE(several);
  EXPECT_TRUE(several->is_error);
  EXPECT_EQ(several->content,
            "old_string found 2 times in 'f.txt'. Provide more surrounding context to make the match unique.");
  auto missing = edit("f.txt", "x=1", "x = 2");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_error);
  EXPECT_EQ(missing->content,
            "old_string not found in 'f.txt'. Make sure the string matches exactly, including whitespace and "
            "indentation.");
  EXPECT_EQ(read_bytes(w / "f.txt"), "x = 1\nx = 1\n");
}

TEST_F(EditFileTest, OccurrenceCounting) {
  // Matches do not overlap: the one at index 0 uses two of the three letters, so the count is 1
  // and "ba" remains.
  write_bytes(w / "aaa", "aaa");
  ASSERT_FALSE(edit("aaa", "aa", "b")->is_error);
  EXPECT_EQ(read_bytes(w / "aaa"), "ba");

  // An empty text matches once in an empty file, which makes this a way to fill it.
  write_bytes(w / "empty", "");
  ASSERT_FALSE(edit("empty", "", "new")->is_error);
  EXPECT_EQ(read_bytes(w / "empty"), "new");

  // Four bytes but three characters, so there are four boundaries; counting bytes would report 5.
  write_bytes(w / "chars", "h\xC3\xA9!");
  EXPECT_EQ(edit("chars", "", "x")->content,
            "old_string found 4 times in 'chars'. Provide more surrounding context to make the match unique.");
}

// Replacing a text by itself is a success with nothing to show, not a refusal.
TEST_F(EditFileTest, UnchangedEditAnswersAnEmptyDiff) {
  write_bytes(w / "f", "same\n");
  auto result = edit("f", "same", "same");
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->is_error);
  EXPECT_EQ(result->content, "");
}

TEST_F(EditFileTest, LastLineWithoutNewlineGetsTheMarker) {
  write_bytes(w / "f", "a\nb\nc\nd\ne");
  auto result = edit("f", "e", "E");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content,
            "--- f\n+++ f\n@@ -2,4 +2,4 @@\n b\n c\n d\n-e\n\\ No newline at end of file\n+E\n"
            "\\ No newline at end of file\n");
}

TEST_F(EditFileTest, RefusalsAndFailures) {
  // Path resolution already fails for a missing file, so the tool edits existing files and does
  // not create one.
  auto missing = edit("nope.txt", "a", "b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "tool execution failed: failed to resolve path '" + w.str() +
                                           "/nope.txt': No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(w / "nope.txt"));

  // The explicit length keeps the NUL byte; built from the literal alone, the string would end at
  // "a".
  write_bytes(w / "bin", std::string("a\0b", 3));
  auto binary = edit("bin", "a", "b");
  ASSERT_TRUE(binary);
  EXPECT_TRUE(binary->is_error);
  EXPECT_NE(binary->content.find("appears to be a binary file"), std::string::npos);

  // Without a NUL byte this file gets past the binary notice, and the lone 0xE9 is then caught by
  // the UTF-8 check.
  write_bytes(w / "latin1", "caf\xE9");
  auto latin1 = edit("latin1", "caf", "tea");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(), "tool execution failed: failed to read file '" + (w / "latin1").string() +
                                          "': stream did not contain valid UTF-8");

  // Opening a FIFO for reading normally blocks until a writer appears, so the tool has to turn it
  // down without waiting.
  ASSERT_EQ(::mkfifo((w / "pipe").c_str(), 0600), 0);
  auto fifo = edit("pipe", "a", "b");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().message(),
            "tool execution failed: failed to read file '" + (w / "pipe").string() + "': not a regular file (FIFO)");
}

TEST_F(EditFileTest, RefusesWhenTheFileChangedAfterTheRead) {
  write_bytes(w / "f", "one\ntwo\n");
  // Planning separately leaves a gap between read and write that a call through run would not
  // expose to the test.
  auto planned = tool.plan_edit(args({{"file_path", "f"}, {"old_string", "one"}, {"new_string", "1"}}));
  ASSERT_TRUE(planned);
  ASSERT_TRUE(std::holds_alternative<PlannedEdit>(*planned));
  // Another agent's edit lands in between; same size, so only the stamp can tell.
  write_bytes(w / "f", "one\nTWO\n");
  auto result = EditFileTool::apply_edit(std::get<PlannedEdit>(std::move(*planned)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "tool execution failed: failed to write file '" + (w / "f").string() +
                                          "': the file changed on disk after it was read; nothing was written, "
                                          "read it again and retry the edit");
  // The other writer's content must survive; the refused edit leaves no trace in the file.
  EXPECT_EQ(read_bytes(w / "f"), "one\nTWO\n");
}

TEST_F(EditFileTest, KeepsModeAndHardLinks) {
  write_bytes(w / "run.sh", "echo a\n");
  ::chmod((w / "run.sh").c_str(), 0700);
  ASSERT_FALSE(edit("run.sh", "a", "b")->is_error);
  struct stat st {};
  ::stat((w / "run.sh").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The second name must show the new text, which requires the write to reach the file both names
  // share rather than put a new file under one of them.
  std::filesystem::create_hard_link(w / "run.sh", w / "alias.sh");
  ASSERT_FALSE(edit("run.sh", "b", "c")->is_error);
  EXPECT_EQ(read_bytes(w / "alias.sh"), "echo c\n");
}

TEST_F(EditFileTest, FailedWriteLeavesTheOriginalIntact) {
  // The content is 4111 bytes, well over the 1024-byte limit set in the child, so writing the
  // edited file cannot complete.
  const std::string original = "header\n" + std::string(4096, 'x') + "\nfooter\n";
  write_bytes(w / "f", original);
  // The limit and the signal setting belong to the process, so a child takes them and the
  // remaining tests run without them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Any file grown past 1 KiB fails with EFBIG instead of killing us.
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = call_tool(tool, args({{"file_path", "f"}, {"old_string", "footer"}, {"new_string", "FOOTER"}}));
    // The outcome travels back as the exit code, since a gtest expectation failing in the child
    // would not be recorded in the parent. Leaving through _exit also skips the exit handlers and
    // destructors inherited from the parent.
    const bool failed_cleanly =
        !result && result.error().message().find("failed to write file") != std::string::npos &&
        result.error().message().find("File too large") != std::string::npos;
    ::_exit(failed_cleanly ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a normal exit from death by a signal, for which WEXITSTATUS has no meaning.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(w / "f"), original);
  // The original must be the sole entry left, so a write that goes through a temporary file has to
  // remove it on failure too.
  for (const auto& entry : std::filesystem::directory_iterator(w.path())) {
    EXPECT_EQ(entry.path().filename(), "f") << "temporary file left behind";
  }
}

TEST_F(EditFileTest, HeaderShowsThePathAsSent) {
  write_bytes(w / "src/a.c", "int a;\n");
  auto relative = edit("src/./a.c", "a", "b");
  ASSERT_TRUE(relative);
  // The "./" survives in the header although the file opened is src/a.c; the diff uses the
  // argument, not the resolved path.
  EXPECT_TRUE(relative->content.starts_with("--- src/./a.c\n+++ src/./a.c\n@@ -1 +1 @@\n"));
}

TEST(LineEndingTest, Conversions) {
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\n"), "a\nb\rc\n");
  EXPECT_EQ(lf_to_crlf("a\nb\r\n"), "a\r\nb\r\r\n");
  // This composition is what plan_edit applies for CRLF files: mixed endings come out as CRLF
  // without a doubled "\r".
  EXPECT_EQ(lf_to_crlf(crlf_to_lf("a\nb\r\n")), "a\r\nb\r\n");
}

}  // namespace
}  // namespace zarn::tools::builtin
