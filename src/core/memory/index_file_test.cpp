/*
 * Exercises loading, name matching and clean-up, the first and last on real files in a temporary
 * directory. Loading and matching run through tables of cases, and loading compares the full
 * output, notice included. The clean-up tests build a memory tree, run clean_memory_after_dream
 * and check which files and index lines remain.
 */
#include "core/memory/index_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zarn::core::memory {
namespace {

namespace stdfs = std::filesystem;
using zarn::test::TempDir;

// Gives "1", "2" and so on, each filled up with "x" to width bytes before its ending; a number
// longer than width is not cut. Width 199 makes the first line "1" and 198 "x".
std::string numbered_lines(std::size_t count, std::size_t width = 1) {
  std::string text;
  for (std::size_t i = 1; i <= count; ++i) {
    const std::string number = std::to_string(i);
    text += number + std::string(width > number.size() ? width - number.size() : 0, 'x') + "\n";
  }
  return text;
}

// Leaves out the last ending: for "1\n2\n" and a count of 1, end becomes 2 and substr takes one
// byte. Needs a count of at least 1 and that many endings in the text, as a failed find would wrap
// end to 0.
std::string first_lines(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end - 1);
}

TEST(LoadMemoryFile, KeepsWithinTheLimitsAndSaysWhatWasCut) {
  const std::string lines200 = numbered_lines(200);
  const std::string lines201 = numbered_lines(201);
  const std::string lines300 = numbered_lines(300);
  const std::string wide = numbered_lines(250, 199);  // 200 bytes a line with its ending
  // 25,001 + 1 + 7 = 25,009 bytes. The first line alone is over the limit, so no line is loaded
  // and only the notice is expected.
  const std::string huge_first = std::string(25'001, 'a') + "\nsecond\n";
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // In the lone-cr case the "\r" has no "\n" behind it and stays. Its two final endings make one
  // empty last line, which joining turns into a single "\n".
  const std::vector<Case> cases = {
      {"exact", lines200, first_lines(lines200, 200)},
      {"MEMORY.md", lines201,
       first_lines(lines201, 200) + "\n\n⚠ MEMORY.md is 201 lines (limit: 200). Only part of it was loaded."},
      {"short.md", lines300,
       first_lines(lines300, 200) + "\n\n⚠ short.md is 300 lines (limit: 200). Only part of it was loaded."},
      {"wide.md", wide,
       first_lines(wide, 125) +
           "\n\n⚠ wide.md is 250 lines (limit: 200); 50000 bytes (limit: 25000), 125 lines loaded. Only part of it "
           "was loaded."},
      {"first.md", huge_first,
       "\n\n⚠ first.md is 25009 bytes (limit: 25000), 0 lines loaded. Only part of it was loaded."},
      {"crlf.md", "- a\r\n- b\r\n", "- a\n- b"},
      {"lone-cr.md", "a\rb\n\n", "a\rb\n"},
      {"empty.md", "", ""},
  };
  TempDir tree;
  for (const auto& c : cases) {
    const auto loaded = load_memory_file(tree.write(c.name, c.content));
    ASSERT_TRUE(loaded.has_value()) << c.name;
    EXPECT_EQ(*loaded, c.expected) << c.name;
  }
  EXPECT_EQ(load_memory_file(tree / "missing.md"), std::nullopt);
  // 0xff cannot occur in UTF-8, so the whole file is refused, not just the line holding it.
  EXPECT_EQ(load_memory_file(tree.write("bad.md", "ok\n\xff\n")), std::nullopt);
  EXPECT_EQ(load_memory_file(tree.mkdir("dir.md")), std::nullopt);
}

TEST(LineNamesFile, OnlyWholeNamesCount) {
  struct Case {
    std::string_view line;
    bool names_old;
  };
  // The near misses fail on the byte before the name ("b", "_", "-") or after it ("x", or "b"
  // behind a dot); "olden times" has no hit at all.
  const Case cases[] = {
      {"- [Old](old.md) — hook", true},
      {"- [Old](./old.md) — hook", true},
      {"- [Old](.zarn/memory/old.md)", true},
      {"- [Old](<old.md>)", true},
      {"- [Old](old.md#part)", true},
      {"see old.md.", true},
      {"old.md", true},
      {"`old.md`, then", true},
      {"- [Bold](bold.md) — hook", false},
      {"- [Old](my_old.md)", false},
      {"- [Old](old-old.md)", false},
      {"- [Old](old.md.bak)", false},
      {"- [Old](old.mdx)", false},
      {"- [Bold](bold.md) and old.md", true},
      {"- olden times", false},
  };
  for (const auto& c : cases) EXPECT_EQ(line_names_file(c.line, "old.md"), c.names_old) << c.line;
}

class MemoryCleanup : public ::testing::Test {
 protected:
  TempDir tree;
  // Must follow tree: members are initialised in declaration order and this one reads its path.
  std::string root = tree.path().string();
};

TEST_F(MemoryCleanup, DeletesEmptyTopicFilesAndOnlyTheLinesNamingThem) {
  tree.write(".zarn/memory/old.md", "");
  tree.write(".zarn/memory/bold.md", "kept");
  tree.write(".zarn/memory/MEMORY.md",
             "- [Old](old.md) — stale\r\n- [Bold](bold.md) — still true\n- [Older](older.md)\nsee old.md.\n");
  // notes.txt does not end in .md and topics/ is not walked into, so both empty files stay.
  tree.write(".zarn/memory/notes.txt", "");
  tree.write(".zarn/memory/topics/empty.md", "");
  tree.write(".zarn/memory/agents/alice/MEMORY.md", "");
  tree.write(".zarn/memory/agents/bob/gone.md", "");
  tree.write(".zarn/memory/agents/bob/MEMORY.md", "- [Gone](gone.md)\n- [Stay](stay.md)\n");
  tree.write(".zarn/memory/agents/carol/MEMORY.md", "- [Full](full.md)\r\n");
  tree.write(".zarn/memory/agents/carol/full.md", "x");

  clean_memory_after_dream(root);

  EXPECT_FALSE(stdfs::exists(tree / ".zarn/memory/old.md"));
  // Both lines naming old.md are gone, the bare "see old.md." included; the kept ones are joined
  // by "\n" with no ending after the last.
  EXPECT_EQ(tree.read(".zarn/memory/MEMORY.md"), "- [Bold](bold.md) — still true\n- [Older](older.md)");
  EXPECT_TRUE(stdfs::exists(tree / ".zarn/memory/bold.md"));
  EXPECT_TRUE(stdfs::exists(tree / ".zarn/memory/notes.txt"));
  EXPECT_TRUE(stdfs::exists(tree / ".zarn/memory/topics/empty.md"));
  EXPECT_TRUE(stdfs::exists(tree / ".zarn/memory/agents/alice/MEMORY.md"));
  EXPECT_FALSE(stdfs::exists(tree / ".zarn/memory/agents/bob/gone.md"));
  EXPECT_EQ(tree.read(".zarn/memory/agents/bob/MEMORY.md"), "- [Stay](stay.md)");
  EXPECT_EQ(tree.read(".zarn/memory/agents/carol/MEMORY.md"), "- [Full](full.md)\r\n");  // nothing deleted
}

TEST_F(MemoryCleanup, LinkedTopicFilesAreJudgedByTheirTarget) {
  tree.write("elsewhere/empty.md", "");
  tree.write("elsewhere/full.md", "x");
  tree.link(".zarn/memory/a.md", tree / "elsewhere/empty.md");
  tree.link(".zarn/memory/b.md", tree / "elsewhere/full.md");
  tree.write(".zarn/memory/MEMORY.md", "- [A](a.md)\n- [B](b.md)\n");

  clean_memory_after_dream(root);

  // symlink_status looks at the link itself; a plain exists would follow it and also be false if
  // the target had been deleted instead.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree / ".zarn/memory/a.md")));
  EXPECT_TRUE(stdfs::exists(tree / "elsewhere/empty.md"));
  EXPECT_TRUE(stdfs::exists(tree / ".zarn/memory/b.md"));
  EXPECT_EQ(tree.read(".zarn/memory/MEMORY.md"), "- [B](b.md)");
}

TEST_F(MemoryCleanup, WithoutAMemoryDirectoryNothingHappens) {
  clean_memory_after_dream("");
  clean_memory_after_dream(root);
  tree.write(".zarn/memory", "a file, not a directory");
  clean_memory_after_dream(root);
  EXPECT_EQ(tree.read(".zarn/memory"), "a file, not a directory");
}

}  // namespace
}  // namespace zarn::core::memory
