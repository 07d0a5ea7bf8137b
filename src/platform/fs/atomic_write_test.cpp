/*
 * Exercises the file writers on a real file system, each fixture test in a fresh temporary
 * directory under a fixed umask. The usual pattern is to put a file with a known mode, write over
 * it, then read back content, mode and directory listing. The listing matters as much as the
 * content, since it includes hidden names and so exposes a temporary file left behind. The name
 * test needs no directory and stands outside the fixture.
 */
#include "platform/fs/atomic_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarn::platform::fs {
namespace {

namespace stdfs = std::filesystem;

class AtomicWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "zarn-fs-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so the pattern has to be a writable string
    // and holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The expected modes, such as 0644 for a new file, hold only under this umask. It belongs to
    // the whole process, so TearDown puts the old one back.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  static std::string read(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const stdfs::path& path, const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::binary) << bytes;
    // Set explicitly, because the stream creates the file with a mode cut by the umask.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static mode_t mode_of(const stdfs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  stdfs::path dir_;
  mode_t old_umask_ = 0;
};

struct WriteCase {
  std::string name;
  std::optional<mode_t> existing_mode;  // nullopt: the file does not exist yet
  mode_t expected_mode;
};

TEST_F(AtomicWrite, ReplacesContentAndKeepsOrSetsTheMode) {
  const WriteCase cases[] = {
      {"new", std::nullopt, 0644},
      {"private", 0600, 0600},
      {"script", 0755, 0755},
  };
  for (const auto& c : cases) {
    const stdfs::path file = dir_ / c.name;
    // The old text is longer than the new, so a write that failed to drop the tail would show in
    // the read below.
    if (c.existing_mode) put(file, "old content that is longer than the new", *c.existing_mode);
    ASSERT_TRUE(atomic_write(file, "new\n").has_value()) << c.name;
    EXPECT_EQ(read(file), "new\n") << c.name;
    EXPECT_EQ(mode_of(file), c.expected_mode) << c.name;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"new", "private", "script"}));
}

TEST_F(AtomicWrite, NewFileFollowsTheUmask) {
  ::umask(077);
  ASSERT_TRUE(atomic_write(dir_ / "settings.toml", "x").has_value());
  // 0644 without the bits of 077 leaves 0600.
  EXPECT_EQ(mode_of(dir_ / "settings.toml"), 0600);
}

TEST_F(AtomicWrite, WritesThroughSymbolicLinks) {
  stdfs::create_directory(dir_ / "real");
  put(dir_ / "real" / "target", "old", 0640);
  stdfs::create_symlink("real/target", dir_ / "relative");
  // This gives two hops, one absolute and one relative. The relative one must be resolved against
  // the link's own directory, or "real/target" would be looked up from the working directory.
  stdfs::create_symlink(dir_ / "relative", dir_ / "chained");

  ASSERT_TRUE(atomic_write(dir_ / "chained", "through").has_value());
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "chained"));
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "relative"));
  EXPECT_EQ(read(dir_ / "real" / "target"), "through");
  EXPECT_EQ(mode_of(dir_ / "real" / "target"), 0640);

  // A dangling link gets its target created.
  stdfs::create_symlink("real/created", dir_ / "dangling");
  ASSERT_TRUE(atomic_write(dir_ / "dangling", "fresh").has_value());
  EXPECT_TRUE(stdfs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(read(dir_ / "real" / "created"), "fresh");
}

TEST_F(AtomicWrite, MissingDirectoryIsAnError) {
  const auto result = atomic_write(dir_ / "absent" / "file", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is_not_found());
  // The failure comes from creating the temporary file, yet the message must carry the path the
  // caller asked for.
  EXPECT_NE(result.error().message().find((dir_ / "absent" / "file").string()), std::string::npos);
  EXPECT_TRUE(entries().empty());
}

TEST_F(AtomicWrite, RefusesToReplaceADirectory) {
  stdfs::create_directory(dir_ / "sub");
  const auto result = atomic_write(dir_ / "sub", "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, FsError::Kind::NotRegularFile);
  EXPECT_EQ(entries(), std::vector<std::string>{"sub"});
}

TEST_F(AtomicWrite, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const stdfs::path file = dir_ / "session.json";
  put(file, "old content", 0600);

  // The size limit applies to a whole process, and an ordinary process cannot raise a lowered hard
  // limit again, so the failing write runs in a child. The child leaves through _exit, which keeps
  // it from running TearDown and deleting the parent's directory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writes past the limit fail with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    // 1 MiB against a limit of 4096 bytes: the write fails partway, with a partly filled temporary
    // file to clean up.
    const auto result = atomic_write(file, std::string(1 << 20, 'x'));
    if (result) ::_exit(0);
    ::_exit(result.error().error_number == EFBIG ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Checked first, because the exit status has a meaning only for a child that exited and was not
  // killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "1: failed with EFBIG, 0: succeeded, 2: other error";

  EXPECT_EQ(read(file), "old content");
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(entries(), std::vector<std::string>{"session.json"});
}

TEST_F(AtomicWrite, SplitsHardLinksWhereWriteInPlaceKeepsThem) {
  put(dir_ / "a", "one", 0644);
  stdfs::create_hard_link(dir_ / "a", dir_ / "b");

  // Both names share one inode, so the in-place write shows through "b". The atomic write then
  // gives "a" a new inode, and "b" keeps "two".
  ASSERT_TRUE(write_in_place(dir_ / "a", "two").has_value());
  EXPECT_EQ(read(dir_ / "b"), "two");

  ASSERT_TRUE(atomic_write(dir_ / "a", "three").has_value());
  EXPECT_EQ(read(dir_ / "a"), "three");
  EXPECT_EQ(read(dir_ / "b"), "two");
}

TEST_F(AtomicWrite, WriteInPlaceTruncatesAndCreates) {
  put(dir_ / "long", "a much longer old content", 0600);
  ASSERT_TRUE(write_in_place(dir_ / "long", "short").has_value());
  EXPECT_EQ(read(dir_ / "long"), "short");
  // The mode given to open counts only for a file being created, so the existing 0600 survives.
  EXPECT_EQ(mode_of(dir_ / "long"), 0600);

  ASSERT_TRUE(write_in_place(dir_ / "created", "x").has_value());
  EXPECT_EQ(mode_of(dir_ / "created"), 0644);

  // Nobody reads from this FIFO, so the open itself can fail; the result must still be
  // NotRegularFile and not a bare system error.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const auto fifo = write_in_place(dir_ / "fifo", "x");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().kind, FsError::Kind::NotRegularFile);
  EXPECT_FALSE(write_in_place(dir_ / "absent" / "f", "x").has_value());
}

TEST(AtomicWriteTemp, NamesAreRecognisedExactly) {
  // The target's name may hold dots of its own, since only the leading dot and the ending are
  // fixed. "..tmp-" with 16 digits is 22 characters, one short of the minimum of 23.
  const struct {
    std::string_view name;
    bool temp;
  } cases[] = {
      {".5c0e9a1b.toml.tmp-0123456789abcdef", true},
      {".a.pre-compact.1.toml.tmp-ffffffffffffffff", true},
      {"5c0e9a1b.toml.tmp-0123456789abcdef", false},   // not hidden
      {".5c0e9a1b.toml.tmp-0123456789abcde", false},   // 15 digits
      {".5c0e9a1b.toml.tmp-0123456789ABCDEF", false},  // the writer's digits are lower case
      {".5c0e9a1b.toml.tmp-0123456789abcdeg", false},
      {"..tmp-0123456789abcdef", false},               // no target name
      {".5c0e9a1b.toml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_atomic_write_temp(c.name), c.temp) << c.name;
}

// What a write leaves behind has the shape the sweep looks for; only old ones go.
TEST_F(AtomicWrite, StaleTemporariesAreRemovedAndFreshOnesKept) {
  // Adds a finished file to the directory, which the sweep must leave alone.
  ASSERT_TRUE(atomic_write(dir_ / "s.toml", "x").has_value());
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  // Five minutes is well past the 60 seconds asked for below. The third name is just as old but
  // has no leading dot, so it must stay, and the count is 2.
  for (const char* name : {".s.toml.tmp-00000000000000a1", ".s.toml.tmp-00000000000000a2", "other.tmp-00000000000000a3"}) {
    put(dir_ / name, "partial", 0600);
    stdfs::last_write_time(dir_ / name, old);
  }
  // Just written, so its age alone protects it from the sweep.
  put(dir_ / ".s.toml.tmp-00000000000000b1", "under way", 0600);

  EXPECT_EQ(remove_stale_temp_files(dir_, std::chrono::seconds(60)), 2u);
  EXPECT_EQ(entries(), (std::vector<std::string>{".s.toml.tmp-00000000000000b1", "other.tmp-00000000000000a3", "s.toml"}));
  // A directory that cannot be opened counts as nothing removed, not as an error.
  EXPECT_EQ(remove_stale_temp_files(dir_ / "absent", std::chrono::seconds(60)), 0u);
}

}  // namespace
}  // namespace zarn::platform::fs
