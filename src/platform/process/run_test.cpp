/*
 * Exercises run() against real processes, mostly small /bin/sh scripts, and checks both the
 * returned Outcome and what is left in the process table. The helpers at the top build commands
 * and options, poll for a group to die, and record group members from a background thread while a
 * run is going on. The time limits are loose: they tell an early end from sitting out a 30-second
 * sleep. Several handlers write to plain locals without a lock, which relies on every on_line call
 * being over when run returns.
 */
#include "platform/process/run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/process/process_test_support.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::platform::process {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::live_members_of_group;
using testing::proc_info;
using Clock = std::chrono::steady_clock;

const std::string kReplacement(text::kReplacementCharacter);

Command sh(std::string command) { return shell_command("/bin/sh", std::move(command)); }

RunOptions with_timeout(std::chrono::milliseconds timeout) {
  RunOptions options;
  options.timeout = timeout;
  return options;
}

// Polls instead of looking once, since members that were sent a signal may take a moment to go.
bool group_dies(pid_t group) {
  return eventually([&] { return live_members_of_group(group).empty(); });
}

// A zombie would still be listed with this process as its parent. No entry, or an entry with
// another parent because the pid was used again, means the child was reaped.
bool reaped_by_us(pid_t pid) {
  const auto info = proc_info(pid);
  return !info || info->ppid != ::getpid();
}

// Notes every process that is, or has been, in a process group led by one of our children.
class GroupWatcher {
 public:
  GroupWatcher()
      : thread_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            scan();
            std::this_thread::sleep_for(1ms);
          }
        }) {}

  // Returns copies taken under the lock, so the caller can go through them while scanning
  // continues. Processes that have since died are still included.
  std::vector<testing::ProcInfo> seen_in(pid_t group) {
    const std::lock_guard lock(mutex_);
    std::vector<testing::ProcInfo> result;
    for (const auto& [pid, info] : seen_)
      if (info.pgrp == group) result.push_back(info);
    return result;
  }

 private:
  // Finds our direct children that lead their own group, then records each live member of those
  // groups. The process list is read before the lock is taken, so seen_in() is not held up by it.
  void scan() {
    const auto processes = testing::all_processes();
    std::set<pid_t> leaders;
    for (const auto& info : processes)
      if (info.ppid == ::getpid() && info.pgrp == info.pid) leaders.insert(info.pid);
    const std::lock_guard lock(mutex_);
    for (const auto& info : processes)
      // Latest wins: a shell may exec its last command and become a sleep itself.
      if (leaders.contains(info.pgrp) && testing::is_alive(info)) seen_.insert_or_assign(info.pid, info);
  }

  std::mutex mutex_;
  std::map<pid_t, testing::ProcInfo> seen_;
  // Declared last on purpose: the thread starts after the mutex and map exist, and is stopped and
  // joined before they are destroyed.
  std::jthread thread_;
};

// A fresh directory for one test, removed with everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place, so it needs a writable string, not a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-process-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  std::string write_file(const std::string& name, const std::string& content, mode_t mode) {
    const auto file = path_ / name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the mode is set and the file is run. The mode is then set by chmod, which the umask
    // does not affect.
    std::ofstream(file) << content;
    ::chmod(file.c_str(), mode);
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// The background sleep is a grandchild, reached through the group and not through the child's pid.
// The watcher notes the pids of both sleeps while they run, so that each death can be checked
// afterwards.
TEST(Run, TimeOutKillsTheWholeGroupGrandchildrenIncluded) {
  GroupWatcher watcher;
  const auto start = Clock::now();
  const auto outcome = run(sh("sleep 30 & sleep 30"), with_timeout(300ms));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_FALSE(outcome->cancelled);
  EXPECT_TRUE(outcome->status.signal.has_value());
  EXPECT_LT(Clock::now() - start, 10s);

  std::vector<testing::ProcInfo> sleeps;
  for (const auto& info : watcher.seen_in(outcome->pid))
    if (info.comm == "sleep") sleeps.push_back(info);
  // Entries are kept per pid, so a shell that turned into the second sleep counts once, as a
  // sleep.
  ASSERT_EQ(sleeps.size(), 2u) << "both sleeps should have been seen before the time-out";
  // SIGKILL takes effect asynchronously in the killed processes.
  for (const auto& info : sleeps)
    EXPECT_TRUE(eventually([&] {
      const auto now = proc_info(info.pid);
      return !now || !testing::is_alive(*now);
    })) << "sleep " << info.pid << " survived";
  EXPECT_TRUE(group_dies(outcome->pid));
  EXPECT_TRUE(reaped_by_us(outcome->pid));
}

// A zero timeout puts the deadline at the moment run() computes it, which has passed by the time
// the child is waited for. The child is still started, ended and reaped, and the result is a
// time-out, not an error.
TEST(Run, TimeOutOfZeroEndsAtOnce) {
  const auto start = Clock::now();
  const auto outcome = run(Command{.program = "sleep", .args = {"30"}}, with_timeout(0ms));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->timed_out);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(reaped_by_us(outcome->pid));
}

// The stop request waits for the child's first line, so it arrives while the script is running and
// not before the spawn. The handler and this thread share only atomics with the canceller.
TEST(Run, CancelFromAnotherThreadEndsQuicklyAndReaps) {
  std::stop_source stop;
  std::atomic<bool> started = false;
  std::atomic<Clock::rep> requested_at = 0;
  RunOptions options;
  options.stop = stop.get_token();
  options.on_line = [&](Stream, const std::string& line) {
    if (line == "started") started = true;
  };
  std::jthread canceller([&] {
    if (!eventually([&] { return started.load(); })) return;
    requested_at = Clock::now().time_since_epoch().count();
    stop.request_stop();
  });

  const auto outcome = run(sh("echo started; sleep 30 & sleep 30"), options);
  const auto ended_at = Clock::now();
  canceller.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(started);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_FALSE(outcome->timed_out);
  // The request time travels through the atomic as a raw tick count and is turned back into a time
  // point here, so the limit covers the cancel alone and not the child's start-up.
  EXPECT_LT(ended_at - Clock::time_point(Clock::duration(requested_at.load())), 3s);
  // Output written before the cancel is still collected.
  EXPECT_EQ(outcome->out.text, "started\n");
  EXPECT_TRUE(group_dies(outcome->pid));
  EXPECT_TRUE(reaped_by_us(outcome->pid));
}

// Octal 377 is the byte 0xFF, which never occurs in valid UTF-8, so lossy decoding must replace
// that one byte and leave its neighbours and the following megabyte untouched.
TEST(Run, InvalidUtf8LineThenAMegabyteArrivesWhole) {
  const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyzABC";
  constexpr std::size_t kBytes = 1 << 20;
  std::string expected_stream;
  while (expected_stream.size() < kBytes) expected_stream += pattern + "\n";
  expected_stream.resize(kBytes);

  std::vector<std::string> lines;
  RunOptions options = with_timeout(60s);
  // Well above the stream's size, so that nothing is truncated even though the replacement
  // character takes more bytes than the one it stands for.
  options.keep_bytes = 4 * kBytes;
  options.on_line = [&](Stream stream, std::string line) {
    if (stream == Stream::out) lines.push_back(std::move(line));
  };
  const auto outcome =
      run(sh("printf 'bad\\377line\\n'; yes " + pattern + " | head -c " + std::to_string(kBytes)),
          options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->status.code, 0);
  EXPECT_FALSE(outcome->out.truncated);
  EXPECT_EQ(outcome->out.text, "bad" + kReplacement + "line\n" + expected_stream);

  // The pattern is 39 characters, 40 bytes with its newline, so 1048576 bytes hold 26214 whole
  // lines and 16 bytes over. With the bad line in front and the unfinished piece at the end, 26216
  // lines are expected.
  const std::size_t whole_lines = kBytes / (pattern.size() + 1);
  ASSERT_EQ(lines.size(), 1 + whole_lines + 1);
  EXPECT_EQ(lines.front(), "bad" + kReplacement + "line");
  EXPECT_EQ(lines[1], pattern);
  EXPECT_EQ(lines.back(), expected_stream.substr(whole_lines * (pattern.size() + 1)));
}

// 200000 bytes without a newline exceed the 65536-byte limit, so the handler must get at least
// four pieces. The pieces must add up to the whole, and the collected text must show no sign of
// the splitting.
TEST(Run, LongLineArrivesInBoundedPiecesAndIsCollectedWhole) {
  std::vector<std::size_t> piece_sizes;
  RunOptions options = with_timeout(60s);
  options.max_line_bytes = 64 * 1024;
  options.on_line = [&](Stream, std::string line) { piece_sizes.push_back(line.size()); };
  const auto outcome = run(sh("head -c 200000 /dev/zero | tr '\\0' x"), options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->out.text, std::string(200000, 'x'));
  std::size_t total = 0;
  for (const auto size : piece_sizes) {
    EXPECT_LE(size, options.max_line_bytes);
    total += size;
  }
  EXPECT_EQ(total, 200000u);
}

// Each stream carries far more than a pipe holds, so reading one to its end before the other would
// leave a writer blocked. The final wait keeps the shell alive until the background stderr
// pipeline is done.
TEST(Run, BothStreamsFloodingAtOnceDoNotDeadlock) {
  // Both patterns are 9 bytes with the newline, so 3000006 bytes end exactly on a line. Adding one
  // per line in the handler therefore gives back the byte count.
  constexpr std::size_t kBytes = 9 * 333'334;  // whole lines of both patterns
  std::size_t streamed[2] = {0, 0};
  RunOptions options = with_timeout(60s);
  options.keep_bytes = 2 * kBytes;
  options.on_line = [&](Stream stream, std::string line) {
    streamed[stream == Stream::out ? 0 : 1] += line.size() + 1;
  };
  const auto bytes = std::to_string(kBytes);
  const auto outcome = run(sh("yes err-line | head -c " + bytes + " >&2 & yes out-line | head -c " +
                              bytes + "; wait"),
                           options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->status.code, 0);
  EXPECT_EQ(outcome->out.text.size(), kBytes);
  EXPECT_EQ(outcome->err.text.size(), kBytes);
  EXPECT_EQ(outcome->err.text.substr(0, 18), "err-line\nerr-line\n");
  EXPECT_EQ(streamed[0], kBytes);
  EXPECT_EQ(streamed[1], kBytes);
}

// The limit applies to what is kept, not to what is read. A reader that stopped at 1000 bytes
// would leave head blocked on a full pipe, and the shell would not get to exit 7.
TEST(Run, KeptOutputIsBoundedWhileThePipeStillDrains) {
  // 99 characters and a newline make 100 bytes, so the stream is 50000 lines and the kept text is
  // the first ten of them.
  const std::string pattern(99, 'p');
  constexpr std::size_t kBytes = 5'000'000;
  std::size_t streamed = 0;
  RunOptions options = with_timeout(60s);
  options.keep_bytes = 1000;
  options.on_line = [&](Stream, std::string line) { streamed += line.size() + 1; };
  const auto outcome =
      run(sh("yes " + pattern + " | head -c " + std::to_string(kBytes) + "; exit 7"), options);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->status.code, 7);
  EXPECT_TRUE(outcome->out.truncated);
  EXPECT_EQ(outcome->out.text.size(), 1000u);
  EXPECT_EQ(outcome->out.text.substr(0, 100), pattern + "\n");
  EXPECT_EQ(streamed, kBytes);
}

struct ExitCase {
  const char* command;
  std::optional<int> code;
  std::optional<int> signal;
};

// In the kill cases $$ is the shell's own pid, so the child itself dies of the signal. Code and
// signal exclude each other: a signalled child has no exit code, and success() must be false for
// it.
TEST(Run, ReportsExitCodeOrTerminatingSignal) {
  const ExitCase cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    const auto outcome = run(sh(c.command), with_timeout(30s));
    ASSERT_TRUE(outcome.has_value()) << c.command;
    EXPECT_EQ(outcome->status.code, c.code) << c.command;
    EXPECT_EQ(outcome->status.signal, c.signal) << c.command;
    EXPECT_EQ(outcome->status.success(), c.code == 0) << c.command;
    EXPECT_FALSE(outcome->timed_out) << c.command;
  }
}

TEST(Run, WorkingDirectoryAndEnvironmentChangesApply) {
  TempDir dir;
  // pwd -P prints the path with symbolic links resolved, hence the canonical path in the expected
  // text. ${HOME-unset} falls back only when HOME is absent, so it tells a removed variable from
  // an empty one.
  auto spec = sh("pwd -P; printf '%s|%s\\n' \"$ZARN_PROBE\" \"${HOME-unset}\"");
  spec.working_directory = dir.path().string();
  // The name is set twice to show that the later change wins.
  spec.set_env("ZARN_PROBE", "first").set_env("ZARN_PROBE", "second");
  spec.environment.changes.emplace_back("HOME", std::nullopt);
  const auto outcome = run(spec, with_timeout(30s));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->out.text,
            std::filesystem::canonical(dir.path()).string() + "\nsecond|unset\n");
}

// With inheritance off, the variable set here must be the only one env prints.
TEST(Run, EnvironmentCanBeReplacedWhole) {
  Command spec{.program = "/usr/bin/env"};
  spec.environment.inherit = false;
  spec.set_env("ONLY", "1");
  const auto outcome = run(spec, with_timeout(30s));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->out.text, "ONLY=1\n");
}

// The first PATH entry does not exist, so the search has to carry on to the second. For a script
// the kernel hands the interpreter the path it was started by, so $0 shows which file was found.
TEST(Run, BareProgramNameIsFoundOnTheChildsPath) {
  TempDir dir;
  dir.write_file("zarn-probe-tool", "#!/bin/sh\necho \"from $0\"\n", 0755);
  Command spec{.program = "zarn-probe-tool"};
  spec.set_env("PATH", "/nonexistent:" + dir.path().string());
  const auto outcome = run(spec, with_timeout(30s));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(outcome->out.text, "from " + (dir.path() / "zarn-probe-tool").string() + "\n");
}

// cat ends at once on the end of file that /dev/null gives; with an open stdin it would sit there
// until the time-out.
TEST(Run, StdinIsDevNullByDefault) {
  const auto outcome = run(Command{.program = "cat"}, with_timeout(30s));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_EQ(outcome->status.code, 0);
  EXPECT_EQ(outcome->out.text, "");
}

struct SpawnErrorCase {
  const char* name;
  Command spec;
  ProcessErrorKind kind;
  int os_error;
};

TEST(Run, SpawnFailuresAreClearErrors) {
  TempDir dir;
  const auto not_executable = dir.write_file("plain", "echo hi\n", 0644);
  dir.write_file("zarn-plain-tool", "echo hi\n", 0644);
  Command on_path{.program = "zarn-plain-tool"};
  on_path.set_env("PATH", dir.path().string());
  // Paths with a slash skip the PATH search, so their errors come from the exec itself, while bare
  // names fail in the search. Both routes must give the same kinds. The NUL argument is built with
  // an explicit length, since a plain literal would end at the NUL.
  const SpawnErrorCase cases[] = {
      {"missing program", Command{.program = "zarn-no-such-program"},
       ProcessErrorKind::program_not_found, ENOENT},
      {"missing path", Command{.program = "/nonexistent/tool"}, ProcessErrorKind::program_not_found,
       ENOENT},
      {"empty program", Command{.program = ""}, ProcessErrorKind::program_not_found, ENOENT},
      {"not executable", Command{.program = not_executable}, ProcessErrorKind::permission_denied,
       EACCES},
      {"not executable on PATH", on_path, ProcessErrorKind::permission_denied, EACCES},
      {"a directory", Command{.program = dir.path().string()}, ProcessErrorKind::permission_denied,
       EACCES},
      {"missing working directory",
       Command{.program = "true", .working_directory = "/nonexistent/dir"},
       ProcessErrorKind::bad_working_directory, ENOENT},
      {"working directory is a file", Command{.program = "true", .working_directory = not_executable},
       ProcessErrorKind::bad_working_directory, ENOTDIR},
      {"NUL in an argument", Command{.program = "echo", .args = {std::string("a\0b", 3)}},
       ProcessErrorKind::invalid_argument, EINVAL},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.spec, with_timeout(30s));
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().kind, c.kind) << c.name;
    EXPECT_EQ(outcome.error().os_error, c.os_error) << c.name;
    EXPECT_EQ(outcome.error().os_text(), std::system_category().message(c.os_error)) << c.name;
  }
  const auto missing = run(Command{.program = "zarn-no-such-program"}, with_timeout(30s));
  EXPECT_EQ(missing.error().message(),
            "program 'zarn-no-such-program' not found: No such file or directory");
}

TEST(Run, ChildrenGetOnlyTheStandardDescriptors) {
  // Not close-on-exec on purpose: the child must not get it all the same.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  std::atomic<int> bad = 0;
  std::atomic<int> done = 0;
  {
    // Leaving this block joins the threads, so both counters are final when they are checked.
    // Concurrent runs with stdin pipes give one child the chance to pick up another's descriptors.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          auto spec = Command{.program = "ls", .args = {"/proc/self/fd"}, .stdin_mode = StdinMode::pipe};
          const auto outcome = run(spec, with_timeout(30s));
          // Descriptor 3 is the one ls itself opens to read the directory; a higher number would
          // be an inherited one.
          if (!outcome || outcome->out.text != "0\n1\n2\n3\n") ++bad;
          ++done;
        }
      });
  }
  ::close(stray);
  EXPECT_EQ(done, 40);
  EXPECT_EQ(bad, 0);
}

// The background sleep inherits the stdout pipe, so end of file does not come while it lives. The
// shell exits right away, and run() must give up on the pipe after 200 ms but keep the line
// already read.
TEST(Run, LeftBehindProcessHoldingThePipeDoesNotHoldUpTheRun) {
  RunOptions options = with_timeout(30s);
  options.drain_after_exit = 200ms;
  const auto start = Clock::now();
  const auto outcome = run(sh("sleep 30 & echo done"), options);
  ASSERT_TRUE(outcome.has_value());
  ::kill(-outcome->pid, SIGKILL);  // the left-behind sleep, still in the child's group
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(outcome->status.code, 0);
  EXPECT_FALSE(outcome->timed_out);
  EXPECT_TRUE(outcome->output_cut_off);
  EXPECT_EQ(outcome->out.text, "done\n");
}

TEST(Run, RawDecodingKeepsTheBytes) {
  RunOptions options = with_timeout(30s);
  options.decoding = Decoding::raw;
  const auto outcome = run(sh("printf 'a\\377b\\r\\n'"), options);
  ASSERT_TRUE(outcome.has_value());
  // The 0xFF byte stays as it is, but the CR LF still arrives as a plain newline. The literal is
  // split because the hex escape would otherwise take the b as another digit.
  EXPECT_EQ(outcome->out.text, "a\xFF" "b\n");
}

}  // namespace
}  // namespace zarn::platform::process
