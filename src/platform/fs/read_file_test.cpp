/*
 * Checks bounded and head reads against real files in a scratch directory made afresh for each
 * test. The size tests compare the bytes and the truncated flag, and expect Refuse to fail exactly
 * where Truncate would cut. Others read paths that are missing or not regular files and check the
 * kind of error. The note tests write through atomic_write and read back through read_file_head,
 * so the stamp comparison is exercised end to end.
 */
#include "platform/fs/read_file.hpp"

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_note.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string, and it
    // holds the real name only after the call.
    std::string pattern = (stdfs::temp_directory_path() / "zarn-read-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  stdfs::path put(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test opens the path.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  stdfs::path dir_;
};

struct BoundCase {
  std::size_t file_size;
  std::size_t max_bytes;
  // Also the expected outcome under Refuse: true means the read must fail.
  bool truncated;
};

// A limit of 0 reads nothing but still probes, which is how {10, 0} is told from {0, 0}. For
// {65537, 65536} the capacity of 65538 planned from the size is capped at the limit, and the probe
// then finds the last byte.
TEST_F(ReadFile, CutsAtTheLimitAndFlagsIt) {
  // Sizes around the internal chunk of 64 KiB as well as tiny ones.
  const BoundCase cases[] = {
      {0, 0, false},          {0, 10, false},         {10, 0, true},
      {10, 4, true},          {10, 10, false},        {10, 11, false},
      {65536, 65536, false},  {65537, 65536, true},   {200000, 70000, true},
      {200000, 300000, false},
  };
  for (const auto& c : cases) {
    std::string content(c.file_size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const auto path = put("f", content);
    const auto read = read_file_bounded(path, c.max_bytes);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->bytes, content.substr(0, c.max_bytes)) << c.file_size << "/" << c.max_bytes;
    EXPECT_EQ(read->truncated, c.truncated) << c.file_size << "/" << c.max_bytes;

    const auto strict = read_file_bounded(path, c.max_bytes, OverLimit::Refuse);
    EXPECT_EQ(strict.has_value(), !c.truncated);
    if (!strict) {
      EXPECT_EQ(strict.error().kind, FsError::Kind::TooLarge);
    }
  }
}

TEST_F(ReadFile, HugeLimitDoesNotOverflow) {
  // With 3 bytes on disk the planned capacity is 4, so the largest possible limit is only compared
  // against and never added to. The spare byte lets the second read report the end of the file.
  const auto read = read_file_bounded(put("f", "abc"), static_cast<std::size_t>(-1));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "abc");
  EXPECT_FALSE(read->truncated);
}

// Past the sizes the buffer is planned for: one buffer from the file's size, growth only for
// files that report none.
TEST_F(ReadFile, LargeAndSizelessFilesAreReadWhole) {
  std::string content((std::size_t{20} << 20) + 3, '\0');
  // A period of 23 shares no factor with a power of two, so a block misplaced by such a distance
  // would not match by chance.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const auto read = read_file_bounded(put("large", content), static_cast<std::size_t>(-1));
  ASSERT_TRUE(read.has_value());
  // Compared as a bool so that a failure does not print both 20 MiB strings.
  EXPECT_TRUE(read->bytes == content);
  EXPECT_FALSE(read->truncated);

  // This file reports size 0, so the buffer starts at the 64 KiB chunk instead of a size taken
  // from fstat.
  const auto status = read_file_bounded("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->bytes.find("Pid:"), std::string::npos);
}

// A sparse file far over the limit is refused from its size, before anything is read.
TEST_F(ReadFile, RefusedFileOverTheLimitIsNotRead) {
  const auto path = put("sparse", "");
  // Extends the empty file to 4 GiB without writing data. The shift needs off_t, since the result
  // does not fit an int.
  ASSERT_EQ(::truncate(path.c_str(), off_t{4} << 30), 0);
  const auto refused = read_file_bounded(path, 1 << 20, OverLimit::Refuse);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, FsError::Kind::TooLarge);
  EXPECT_EQ(refused.error().message(), "cannot read " + path.string() + ": larger than 1048576 bytes");
}

TEST_F(ReadFile, FifoIsRefusedWithoutBlocking) {
  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Run on another thread so that a blocking open shows up as a time-out. The future's destructor
  // waits for that thread, so a stuck open has to be released before the test can return.
  auto pending = std::async(std::launch::async, [&] { return read_file_bounded(fifo, 100); });
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a FIFO blocked";
  }
  const auto result = pending.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FsError::Kind::NotRegularFile);
  EXPECT_EQ(result.error().message(), "cannot read " + fifo.string() + ": not a regular file (FIFO)");
}

TEST_F(ReadFile, OtherNonRegularFilesAreRefused) {
  // Opening a directory read-only succeeds, so its refusal comes from the mode that fstat reports
  // and not from an errno.
  for (const stdfs::path& path : {dir_, stdfs::path("/dev/null"), stdfs::path("/dev/zero")}) {
    const auto result = read_file_bounded(path, 100);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().kind, FsError::Kind::NotRegularFile) << path;
  }
}

TEST_F(ReadFile, MissingFileIsNotFound) {
  const auto result = read_file_bounded(dir_ / "absent", 100);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_not_found());
  EXPECT_EQ(result.error().error_number, ENOENT);
  EXPECT_EQ(result.error().message(), "cannot open " + (dir_ / "absent").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zarn::platform::fs

namespace zarn::platform::fs {
namespace {

// A note written with the bytes reads back with them, and is gone once the file changes in any
// way a reader could see: new bytes of another length, the same length rewritten, a touch.
TEST_F(ReadFile, NoteHoldsOnlyWhileTheFileIsUnchanged) {
  const stdfs::path path = dir_ / "noted";
  ASSERT_TRUE(atomic_write(path, "0123456789", FileNote{"zarn.test", "messages=3"}).has_value());
  auto head = read_file_head(path, 4, 1 << 20, "zarn.test");
  ASSERT_TRUE(head.has_value());
  // A missing note on a fresh file is taken as lack of support, so the checks below run only where
  // notes are kept.
  if (!head->note) GTEST_SKIP() << "this file system keeps no user attributes";
  EXPECT_EQ(*head->note, "messages=3");
  EXPECT_EQ(head->bytes, "0123");
  // The limit of 4 is reached and the probe finds a fifth byte, so the head is not whole; with 64
  // below, the read meets the end after 10 bytes.
  EXPECT_FALSE(head->whole);
  EXPECT_FALSE(read_file_head(path, 64, 1 << 20, "zarn.other")->note.has_value());
  EXPECT_TRUE(read_file_head(path, 64, 1 << 20, "zarn.test")->whole);

  // Appending changes the size, while the other two leave it at 10 and move only the time. Opening
  // with in and out together avoids truncation, so "9" replaces just the first byte.
  const auto changes = std::to_array<std::pair<const char*, void (*)(const stdfs::path&)>>({
      {"appended", [](const stdfs::path& p) { std::ofstream(p, std::ios::app) << "x"; }},
      {"same length", [](const stdfs::path& p) { std::fstream(p, std::ios::in | std::ios::out) << "9"; }},
      {"touched", [](const stdfs::path& p) {
         // UTIME_OMIT leaves the access time alone; the second entry sets the modification time.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         ::utimensat(AT_FDCWD, p.c_str(), times, 0);
       }},
  });
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    // Written anew each round, so that every change starts from a note that is valid.
    ASSERT_TRUE(atomic_write(path, "0123456789", FileNote{"zarn.test", "messages=3"}).has_value());
    // A change within the same clock tick as the write would keep the time; step past it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    change(path);
    EXPECT_FALSE(read_file_head(path, 64, 1 << 20, "zarn.test")->note.has_value());
  }
}

// A limit of 99 refuses the 100 bytes by size alone. A limit of 100 also caps the head of 1000,
// and the read passes because the probe finds nothing more.
TEST_F(ReadFile, HeadOfAFileOverTheLimitIsRefusedUnread) {
  const stdfs::path path = put("big", std::string(100, 'x'));
  const auto head = read_file_head(path, 10, 99, "zarn.test");
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, FsError::Kind::TooLarge);
  EXPECT_EQ(read_file_head(path, 1000, 100, "zarn.test")->bytes.size(), 100u);
}

}  // namespace
}  // namespace zarn::platform::fs
