/*
 * Drives a SessionSaver against real files in a temporary directory and checks what ends up on
 * disk and what it reports. Sessions are built with a chosen number of messages, so the count read
 * back tells which save a file came from. A test hands over saves, calls wait_idle to have them
 * written, then drains take_reports, whose pending state shows on report_fd. The cases cover the
 * newest save winning, waiting callers running beside each other, failure and recovery, and a
 * session moving to a new id when its file is not the one the saver knows.
 */
#include "core/persistence/session_saver.hpp"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/store_test_support.hpp"
#include "platform/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;

// Builds messages "message 1" to "message n", so two sessions differ by their count alone. The
// stored id is fixed and matches the id the tests save under.
SessionFile session_of(std::size_t messages) {
  std::vector<llm::ChatMessage> conversation;
  for (std::size_t i = 1; i <= messages; ++i) {
    conversation.push_back({.role = llm::MessageRole::User, .content = "message " + std::to_string(i)});
  }
  return build_session_file({"alice"}, "5c0e9a1b", "/p", conversation, Timestamp{}, {});
}

std::size_t saved_messages(const stdfs::path& dir) {
  auto file = load_session(dir, "5c0e9a1b");
  EXPECT_TRUE(file.has_value()) << file.error().message();
  // A failed load is already recorded as a test failure above; 0 keeps the caller running without
  // touching a missing value.
  return file ? file->messages.size() : 0;
}

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  // The zero timeout makes this a check of the present moment: it returns at once, with 1 when the
  // descriptor has something to read and 0 when it does not.
  return ::poll(&entry, 1, 0) == 1;
}

TEST(SessionSaver, TheNewestSaveLandsAndNothingIsLostAtTheEnd) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  {
    // The inner block ends the saver before the last check, while the temporary directory outside
    // it still exists to receive the final write.
    SessionSaver saver;
    // The saves are handed over without waiting in between. Only the last, with 50 messages, is
    // checked, so the test does not depend on how many of the earlier ones reached the disk.
    for (std::size_t count = 1; count <= 50; ++count) saver.save(dir, "5c0e9a1b", session_of(count));
    EXPECT_TRUE(saver.wait_idle());
    EXPECT_EQ(saved_messages(dir), 50u);
    // No wait follows, so this save may still be pending when the block closes and the destructor
    // has to write it.
    saver.save(dir, "5c0e9a1b", session_of(51));
  }
  EXPECT_EQ(saved_messages(dir), 51u) << "the saver's end writes what waited";
}

// Callers that wait write what waits themselves; with the writer thread and another caller at it
// too, no two writes may overlap: one would find the file the other wrote and move the session.
TEST(SessionSaver, SavesWrittenByWaitingCallersNeverOverlap) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  SessionSaver saver;
  std::atomic<bool> saving = true;
  // Calls wait_idle in a loop while the main thread saves, so two callers and the saver's own
  // thread can all reach for the same pending save.
  std::thread waiter([&] {
    while (saving) (void)saver.wait_idle();
  });
  for (std::size_t count = 1; count <= 200; ++count) {
    saver.save(dir, "5c0e9a1b", session_of(count));
    // Waiting after every third save (3, 6, up to 198) mixes saves that are waited for with saves
    // that pile up. Number 200 is not among them, so the wait after the join covers it.
    if (count % 3 == 0) {
      EXPECT_TRUE(saver.wait_idle());
    }
  }
  // Has to come before the join, since the thread leaves its loop only once this is false.
  saving = false;
  waiter.join();
  EXPECT_TRUE(saver.wait_idle());
  EXPECT_EQ(saved_messages(dir), 200u);
  EXPECT_TRUE(saver.take_reports().empty()) << "no save took another's file for someone else's";
}

TEST(SessionSaver, ReportsEveryFailureAndTheSaveThatHoldsAgain) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  // Puts a regular file where the sessions directory should be, so each save fails until it is
  // removed.
  ASSERT_TRUE(platform::fs::atomic_write(dir, "a file").has_value());
  SessionSaver saver;
  ASSERT_GE(saver.report_fd(), 0);
  EXPECT_TRUE(saver.wait_idle()) << "nothing saved yet, nothing lost";
  for (std::size_t count = 1; count <= 3; ++count) {
    saver.save(dir, "5c0e9a1b", session_of(count));
    // Waiting after each save makes it an attempt of its own, which is why three reports are
    // expected and not one for the newest.
    EXPECT_FALSE(saver.wait_idle());
  }
  EXPECT_TRUE(readable(saver.report_fd()));
  std::vector<SaveReport> reports = saver.take_reports();
  // Taking the reports also clears the descriptor, so a poll loop is not woken again for reports
  // it already has.
  EXPECT_FALSE(readable(saver.report_fd()));
  ASSERT_EQ(reports.size(), 3u) << "each failed save lost what it held";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].file, dir / "5c0e9a1b.toml");
    ASSERT_TRUE(reports[i].error.has_value());
    EXPECT_EQ(reports[i].error->message(), "IO error: Not a directory");
    // The first failure has again unset; the second and third, following a failure of the same
    // file, have it set.
    EXPECT_EQ(reports[i].again, i > 0) << i;
  }

  // With the blocking file gone, the next save can create the directory.
  stdfs::remove(dir);
  saver.save(dir, "5c0e9a1b", session_of(4));
  // Two saves succeed after the failures, yet one report is expected: the recovery is told once,
  // without an error, and later successes stay silent.
  saver.save(dir, "5c0e9a1b", session_of(5));
  EXPECT_TRUE(saver.wait_idle());
  reports = saver.take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].error.has_value());
  EXPECT_EQ(saved_messages(dir), 5u);
  EXPECT_TRUE(saver.take_reports().empty());
}

// Also checks that the id stored in the file equals the id in its name, which a move to a new id
// must keep true.
std::size_t messages_in(const stdfs::path& dir, std::string_view id) {
  auto file = load_session(dir, id);
  EXPECT_TRUE(file.has_value()) << id << ": " << file.error().message();
  if (file) {
    EXPECT_EQ(file->session.id, id);
  }
  return file ? file->messages.size() : 0;
}

// Another process writing the file between two saves: its file stays as it wrote it, and this
// session goes on under a new id, which saves still handed over under the old one follow.
TEST(SessionSaver, AFileAnotherWriterChangedIsLeftAndTheSessionMovesToANewId) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  SessionSaver saver;
  saver.save(dir, "5c0e9a1b", session_of(2));
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_TRUE(saver.take_reports().empty()) << "a new file is this saver's own";
  saver.save(dir, "5c0e9a1b", session_of(3));
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_TRUE(saver.take_reports().empty()) << "so is the file it wrote last";

  // Writes past the saver, as another process would, so the file no longer has the stamp the saver
  // remembers. Its 7 messages tell it apart from the saver's own 2, 3, 4 and 5.
  ASSERT_TRUE(write_session_file(session_file_path(dir, "5c0e9a1b"), session_of(7)).has_value());
  saver.save(dir, "5c0e9a1b", session_of(4));
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_TRUE(readable(saver.report_fd()));
  std::vector<SaveReport> reports = saver.take_reports();
  ASSERT_EQ(reports.size(), 1u);
  ASSERT_TRUE(reports[0].moved.has_value());
  const std::string moved = reports[0].moved->to;
  EXPECT_EQ(reports[0].moved->from, "5c0e9a1b");
  EXPECT_NE(moved, "5c0e9a1b");
  EXPECT_FALSE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].file, session_file_path(dir, moved));
  EXPECT_EQ(messages_in(dir, "5c0e9a1b"), 7u);
  EXPECT_EQ(messages_in(dir, moved), 4u);

  // Still handed over under the old id, this save must land in the moved file, 4 messages becoming
  // 5, with no second move reported.
  saver.save(dir, "5c0e9a1b", session_of(5));
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_TRUE(saver.take_reports().empty());
  EXPECT_EQ(messages_in(dir, "5c0e9a1b"), 7u);
  EXPECT_EQ(messages_in(dir, moved), 5u);

  // Loaded again, the file is this session's once more.
  auto loaded = load_session_stamped(dir, "5c0e9a1b");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->stamp.has_value());
  // Adopting the fresh stamp ends the redirection: the 8 messages saved next replace the 7 in the
  // original file, and no move is reported.
  saver.adopt("5c0e9a1b", loaded->stamp);
  saver.save(dir, "5c0e9a1b", session_of(8));
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_TRUE(saver.take_reports().empty());
  EXPECT_EQ(messages_in(dir, "5c0e9a1b"), 8u);
}

// Adopting an id without a stamp must act like never adopting it: in both cases the existing file
// is kept and the session moves.
TEST(SessionSaver, AFileOfUnknownStateCountsAsChanged) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  ASSERT_TRUE(write_session_file(session_file_path(dir, "5c0e9a1b"), session_of(7)).has_value());
  const struct {
    const char* name;
    bool adopt;
  } cases[] = {{"never loaded", false}, {"loaded while it changed", true}};
  for (const auto& c : cases) {
    // A new saver for each case, so nothing learned in the first carries over. The directory is
    // shared, and the original must still hold its 7 messages after both.
    SessionSaver saver;
    if (c.adopt) saver.adopt("5c0e9a1b", std::nullopt);
    saver.save(dir, "5c0e9a1b", session_of(1));
    ASSERT_TRUE(saver.wait_idle()) << c.name;
    std::vector<SaveReport> reports = saver.take_reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    ASSERT_TRUE(reports[0].moved.has_value()) << c.name;
    EXPECT_EQ(messages_in(dir, reports[0].moved->to), 1u) << c.name;
    EXPECT_EQ(messages_in(dir, "5c0e9a1b"), 7u) << c.name;
  }
}

}  // namespace
}  // namespace zarn::core::persistence
