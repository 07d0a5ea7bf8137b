#include "core/persistence/session_saver.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>

#include "core/persistence/session_reader.hpp"
#include "core/persistence/store.hpp"
#include "platform/fs/atomic_write.hpp"
#include "support/temp_dir.hpp"

namespace zarn::core::persistence {
namespace {

namespace stdfs = std::filesystem;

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
  return file ? file->messages.size() : 0;
}

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(SessionSaver, TheNewestSaveLandsAndNothingIsLostAtTheEnd) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  {
    SessionSaver saver;
    for (std::size_t count = 1; count <= 50; ++count) saver.save(dir, "5c0e9a1b", session_of(count));
    EXPECT_TRUE(saver.wait_idle());
    EXPECT_EQ(saved_messages(dir), 50u);
    saver.save(dir, "5c0e9a1b", session_of(51));
  }
  EXPECT_EQ(saved_messages(dir), 51u) << "the saver's end writes what waited";
}

TEST(SessionSaver, ReportsTheFirstFailureOfAStreakAndTheSaveThatHoldsAgain) {
  zarn::test::TempDir scratch;
  const stdfs::path dir = scratch.path() / "sessions";
  ASSERT_TRUE(platform::fs::atomic_write(dir, "a file").has_value());
  SessionSaver saver;
  ASSERT_GE(saver.report_fd(), 0);
  EXPECT_TRUE(saver.wait_idle()) << "nothing saved yet, nothing lost";
  for (std::size_t count = 1; count <= 3; ++count) {
    saver.save(dir, "5c0e9a1b", session_of(count));
    EXPECT_FALSE(saver.wait_idle());
  }
  EXPECT_TRUE(readable(saver.report_fd()));
  std::vector<SaveReport> reports = saver.take_reports();
  EXPECT_FALSE(readable(saver.report_fd()));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].file, dir / "5c0e9a1b.toml");
  ASSERT_TRUE(reports[0].error.has_value());
  EXPECT_EQ(reports[0].error->message(), "IO error: Not a directory");

  stdfs::remove(dir);
  saver.save(dir, "5c0e9a1b", session_of(4));
  saver.save(dir, "5c0e9a1b", session_of(5));
  EXPECT_TRUE(saver.wait_idle());
  reports = saver.take_reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].error.has_value());
  EXPECT_EQ(saved_messages(dir), 5u);
  EXPECT_TRUE(saver.take_reports().empty());
}

}  // namespace
}  // namespace zarn::core::persistence
