/*
 * Checks the history's escaping, appending, loading and trimming against real files in a scratch
 * directory. Most tests compare both the list in memory and the bytes on disk, because the two may
 * differ: the limit bounds the list at once but the file only on loading. Failures are checked
 * through the captured log lines, since neither appending nor loading returns an error.
 */
#include "core/persistence/input_history.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/read_file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;

class History : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_ / "workspace";
    file_ = dir_ / ".zarn" / "history";
  }

  std::string file_text() const {
    auto read = platform::fs::read_file_bounded(file_, 1 << 20);
    // The marker makes a failed read show up as a text mismatch in the comparing test.
    return read ? read->bytes : "<unreadable>";
  }
  void write_file(std::string_view text) {
    // The history file's directory does not exist in a fresh scratch directory, so it is made
    // before writing.
    stdfs::create_directories(file_.parent_path());
    ASSERT_TRUE(platform::fs::atomic_write(file_, text).has_value());
  }

  zarn::test::TempDir scratch_;
  stdfs::path dir_;
  stdfs::path file_;
};

TEST(HistoryLine, EscapesRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ls", "ls"},
      {"a\\b", "a\\\\b"},
      {"x\ny", "x\\ny"},
      {"tab\tand\rcr", "tab\tand\rcr"},
      {"\\n literally", "\\\\n literally"},
      {"ends\\", "ends\\\\"},
  };
  for (const auto& [entry, line] : cases) {
    EXPECT_EQ(escape_history_line(entry), line);
    EXPECT_EQ(unescape_history_line(line), entry);
  }
  // Kept apart from the table because these do not round-trip: the reader leaves a lone backslash
  // alone, while the writer would double it.
  EXPECT_EQ(unescape_history_line("a\\tb"), "a\\tb");
  EXPECT_EQ(unescape_history_line("end\\"), "end\\");
}

TEST_F(History, AppendSkipsOnlyAnImmediateRepeat) {
  InputHistory history{{}, file_, 1000};
  // The second "ls" is dropped, but the one after "pwd" is kept, as only the last entry is
  // compared.
  for (const char* entry : {"ls", "ls", "pwd", "ls", "two\nlines"}) append_input_history(history, entry);
  EXPECT_EQ(file_text(), "ls\npwd\nls\ntwo\\nlines\n");
  EXPECT_EQ(history.entries, (std::vector<std::string>{"ls", "pwd", "ls", "two\nlines"}));
  EXPECT_EQ(load_input_history(file_, 1000), history.entries);
}

TEST_F(History, LimitBoundsTheListButNotTheFile) {
  InputHistory history{{}, file_, 2};
  for (const char* entry : {"a", "b", "c"}) append_input_history(history, entry);
  EXPECT_EQ(history.entries, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(file_text(), "a\nb\nc\n");

  // With a limit of 0 every entry reaches the file and none stays in the list.
  InputHistory none{{}, dir_ / "other", 0};
  append_input_history(none, "x");
  append_input_history(none, "x");  // the list is empty, so this is no repeat
  EXPECT_TRUE(none.entries.empty());
  auto read = platform::fs::read_file_bounded(dir_ / "other", 1 << 20);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "x\nx\n");
}

TEST_F(History, LoaderSkipsEmptyLinesDropsCarriageReturnsAndTrims) {
  // Covers both line ends, an empty line, escapes, an unknown escape, a trailing backslash and a
  // last line without a line feed, which keeps its carriage return.
  write_file("one\r\n\ntwo\\\\x\nthree\\n3\nfour\\t\nfive\\\nsix\r");
  EXPECT_EQ(load_input_history(file_, 100),
            (std::vector<std::string>{"one", "two\\x", "three\n3", "four\\t", "five\\", "six\r"}));

  // Five entries against a limit of 3: the load returns the newest three and rewrites the file,
  // escaping the backslash again.
  write_file("1\n2\n3\n4\na\\\\b\n");
  EXPECT_EQ(load_input_history(file_, 3), (std::vector<std::string>{"3", "4", "a\\b"}));
  EXPECT_EQ(file_text(), "3\n4\na\\\\b\n");
  // A limit of 0 empties the file as well as the result.
  EXPECT_TRUE(load_input_history(file_, 0).empty());
  EXPECT_EQ(file_text(), "");
}

TEST_F(History, EntryEndingInCarriageReturnComesBackWithoutIt) {
  InputHistory history{{}, file_, 10};
  append_input_history(history, "dir\r");
  // On disk the entry's own carriage return looks like part of a "\r\n" line end, so loading drops
  // it.
  EXPECT_EQ(file_text(), "dir\r\n");
  EXPECT_EQ(load_input_history(file_, 10), std::vector<std::string>{"dir"});
}

TEST_F(History, MissingOrUnreadableFilesGiveAnEmptyHistory) {
  EXPECT_TRUE(load_input_history(file_, 10).empty());
  // One invalid byte rejects the whole file, including the good line before it.
  write_file("good\n\xff\n");
  const std::string lines = zarn::test::logged_lines([&] { EXPECT_TRUE(load_input_history(file_, 10).empty()); });
  EXPECT_NE(lines.find("WARN zarn_core::persistence: Failed to load input history "
                       "error=IO error: stream did not contain valid UTF-8"),
            std::string::npos)
      << lines;
  EXPECT_EQ(file_text(), "good\n\xff\n");  // left as it was
}

TEST_F(History, UnwritableFileStillKeepsTheEntryInMemory) {
  write_file("old\n");
  // Permission bits do not stop root, so the test picks a different way to fail when it runs as
  // root.
  const bool permissions_bind = ::geteuid() != 0;
  stdfs::permissions(file_, stdfs::perms::owner_read);
  // Root writes anyway; a history path below a regular file fails for everyone.
  InputHistory history{{"old"}, permissions_bind ? file_ : file_ / "below", 10};
  const std::string lines = zarn::test::logged_lines([&] { append_input_history(history, "new"); });
  EXPECT_NE(lines.find("WARN zarn::app::persistence: Failed to append history entry error=IO error: "),
            std::string::npos)
      << lines;
  EXPECT_EQ(history.entries, (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(file_text(), "old\n");
}

// Every cut of a history file loads without a crash and never yields more entries than lines.
TEST_F(History, EveryTruncationLoads) {
  // Five lines, one of them empty, give the bound of four entries. Cuts can fall inside an escape
  // or inside a two-byte character; the latter is invalid UTF-8 and loads as an empty history.
  const std::string text = "ls\r\n\na\\\\b\\nc\\\n\\\\\\n\xc3\xa9t\xc3\xa9\n";
  for (std::size_t length = 0; length <= text.size(); ++length) {
    write_file(text.substr(0, length));
    EXPECT_LE(load_input_history(file_, 10).size(), 4u);
  }
}

}  // namespace
}  // namespace zarn::core::persistence
