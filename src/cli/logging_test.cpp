/*
 * Checks log pruning and logging set-up against real files in temporary directories. The pruning
 * test builds one entry per table row, gives it a chosen modification time, prunes once with a
 * fixed present and looks at what is left. The set-up tests run init_logging for both verbosity
 * levels and with a plain file where a directory belongs. They go by the real clock, because
 * init_logging takes the current time itself.
 */
#include "cli/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/log/log.hpp"

namespace zarn::cli {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zarn-logging-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    // Gives the owner full rights back first, as a directory without them could not be emptied.
    // Errors are ignored because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The modification time of the entry itself, symbolic links included.
void set_mtime(const fs::path& path, system_clock::time_point time) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounding down keeps the nanoseconds from going negative for times before the epoch, which
  // utimensat would refuse.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const timespec stamp{static_cast<time_t>(seconds.count()), static_cast<long>((since - seconds).count())};
  const timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The stream closes at the end of the statement, so no later flush can disturb a time set
// afterwards.
void write_file(const fs::path& path) { std::ofstream(path) << "old lines\n"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A fixed "now" keeps the boundary cases exact.
const system_clock::time_point kNow = system_clock::from_time_t(1'765'000'000) + std::chrono::microseconds(250);
// Seven days before kNow, with the same 250 microseconds. The boundary cases therefore fall at
// 249, 250 and 251 microseconds within one second, and comparing whole seconds alone would miss
// the difference.
const system_clock::time_point kCutOff = kNow - kLogRetention;
constexpr auto kDay = std::chrono::hours(24);

TEST(PruneOldLogs, OnlyOldRegularFilesWithTheLogPrefixGo) {
  TempDir dir;
  const fs::path& d = dir.path();
  enum class Kind { File, Directory, LinkToRecentFile, LinkToOldFile, DanglingLink, LinkToDirectory };
  struct Case {
    std::string name;
    Kind kind;
    system_clock::time_point mtime;
    bool deleted;
  };
  // The two links to files carry a time that contradicts their target's: old-link leads to a
  // recent file and goes, new-link leads to an old file and stays. Judging by the target's time
  // would turn both results round.
  const std::vector<Case> cases{
      {"zarn.log.2020-01-01", Kind::File, kNow - 8 * kDay, true},
      {"zarn.log.x", Kind::File, kNow - kDay, false},
      {"notes.txt", Kind::File, kNow - 365 * kDay, false},
      {"zarn.log.d", Kind::Directory, kNow - 30 * kDay, false},
      {"zarn.log.1999-01-01", Kind::File, kNow, false},  // names are not parsed
      {"zarn.log", Kind::File, kNow - 30 * kDay, false},
      {"zarn.log.", Kind::File, kNow - 30 * kDay, true},
      {"zarn.logs", Kind::File, kNow - 30 * kDay, false},
      {"xzarn.log.1", Kind::File, kNow - 30 * kDay, false},
      {"zarn.log.\xFF", Kind::File, kNow - 30 * kDay, false},
      {"zarn.log.at-cut-off", Kind::File, kCutOff, false},
      {"zarn.log.just-before", Kind::File, kCutOff - std::chrono::microseconds(1), true},
      {"zarn.log.just-after", Kind::File, kCutOff + std::chrono::microseconds(1), false},
      {"zarn.log.before-epoch", Kind::File, system_clock::from_time_t(-5), true},
      // A link is judged by its own time, but only when it leads to a regular file.
      {"zarn.log.old-link", Kind::LinkToRecentFile, kNow - 30 * kDay, true},
      {"zarn.log.new-link", Kind::LinkToOldFile, kNow - kDay, false},
      {"zarn.log.dangling", Kind::DanglingLink, kNow - 30 * kDay, false},
      {"zarn.log.dir-link", Kind::LinkToDirectory, kNow - 30 * kDay, false},
  };
  // Sits inside the pruned directory but lacks the prefix, and pruning does not descend into it,
  // so the old target survives.
  const fs::path targets = d / "targets";
  fs::create_directory(targets);
  write_file(targets / "recent");
  write_file(targets / "old");
  set_mtime(targets / "old", kNow - 30 * kDay);
  for (const auto& c : cases) {
    const fs::path path = d / c.name;
    switch (c.kind) {
      case Kind::File: write_file(path); break;
      case Kind::Directory: fs::create_directory(path); break;
      case Kind::LinkToRecentFile: fs::create_symlink(targets / "recent", path); break;
      case Kind::LinkToOldFile: fs::create_symlink(targets / "old", path); break;
      case Kind::DanglingLink: fs::create_symlink(targets / "missing", path); break;
      case Kind::LinkToDirectory: fs::create_directory_symlink(targets, path); break;
    }
    // Has to come after the entry is made, since creating it stamps the current time.
    set_mtime(path, c.mtime);
  }

  EXPECT_EQ(prune_old_logs(d, kNow), std::nullopt);

  for (const auto& c : cases) {
    // exists follows links, so on its own it would report a dangling link as deleted; is_symlink
    // covers that case.
    EXPECT_EQ(!fs::is_symlink(d / c.name) && !fs::exists(d / c.name), c.deleted) << c.name;
  }
  // Deleting a link never touches what it points to.
  EXPECT_TRUE(fs::exists(targets / "recent"));
  EXPECT_TRUE(fs::exists(targets / "old"));
}

TEST(PruneOldLogs, AnUnlistableDirectoryGivesTheWarning) {
  TempDir dir;
  write_file(dir.path() / "plain");
  // Opening a regular file as a directory gives ENOTDIR, a path that is not there ENOENT.
  EXPECT_EQ(prune_old_logs(dir.path() / "plain", kNow), "failed to read log directory: Not a directory (os error 20)");
  EXPECT_EQ(prune_old_logs(dir.path() / "missing", kNow),
            "failed to read log directory: No such file or directory (os error 2)");
}

std::string today_file_name() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // Ten characters of date and the terminating null take 11 of the 16 bytes.
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
  return std::string("zarn.log.") + date;
}

TEST(InitLogging, CreatesTheDirectoryPrunesAndWritesTheDaysFile) {
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    TempDir cwd;
    const fs::path logs = cwd.path() / ".zarn" / "logs";
    fs::create_directories(logs);
    write_file(logs / "zarn.log.2000-01-01");
    // Eight days is one more than the retention. kNow would not do here, as pruning runs against
    // the current time.
    set_mtime(logs / "zarn.log.2000-01-01", system_clock::now() - 8 * kDay);
    {
      auto guard = init_logging(cwd.path(), verbose);
      ASSERT_TRUE(guard.has_value()) << guard.error().message();
      EXPECT_FALSE(fs::exists(logs / "zarn.log.2000-01-01"));
      platform::log::info("zarn", "zarn starting");
      platform::log::debug("zarn", "detail", {{"n", 1}});
    }
    // The guard is gone, so everything queued is in the file.
    const std::string content = read_file(logs / today_file_name());
    // The time stamp varies, so the match starts at its closing Z.
    EXPECT_NE(content.find("Z  INFO zarn: zarn starting\n"), std::string::npos) << content;
    // One check serves both passes: the debug line must be there exactly when verbose is set.
    EXPECT_EQ(content.find("DEBUG zarn: detail n=1\n") != std::string::npos, verbose) << content;
  }
}

TEST(InitLogging, ALogDirectoryThatCannotBeCreatedFails) {
  TempDir cwd;
  write_file(cwd.path() / ".zarn");
  const auto guard = init_logging(cwd.path(), false);
  ASSERT_FALSE(guard.has_value());
  EXPECT_TRUE(guard.error().message().starts_with("failed to initialize logging: ")) << guard.error().message();
  // The closing bracket belongs to the "(os error N)" ending, so the system's reason must be part
  // of the message.
  EXPECT_TRUE(guard.error().message().ends_with(")")) << guard.error().message();
}

// The message names what is in the way, so that the user knows which file to move.
TEST(InitLogging, AFailedLogDirectoryIsNamed) {
  struct Case {
    std::string in_the_way;  // relative to the working directory
    std::string named;
  };
  for (const Case& c : {Case{".zarn", ".zarn"}, Case{".zarn/logs", ".zarn/logs"}}) {
    TempDir cwd;
    // For .zarn the parent is the temporary directory, which is already there, and nothing is
    // made; for .zarn/logs this makes .zarn, so that only the inner name is blocked.
    fs::create_directories((cwd.path() / c.in_the_way).parent_path());
    write_file(cwd.path() / c.in_the_way);
    const auto guard = init_logging(cwd.path(), false);
    ASSERT_FALSE(guard.has_value()) << c.in_the_way;
    // The reason is the same in both cases, so the path alone shows that the right entry was
    // named.
    EXPECT_EQ(guard.error().message(),
              "failed to initialize logging: " + (cwd.path() / c.named).string() + ": Not a directory (os error 20)")
        << c.in_the_way;
  }
}

}  // namespace
}  // namespace zarn::cli
