/*
 * Runs real programs such as cat, sleep and sh through Child and checks its pipes, deadlines,
 * cancellation and the ending of its process group. Where timing matters, a test first waits for a
 * line from the child or for a state in /proc, so that the child is known to have reached the
 * point under test. Reads and waits that should succeed get 30 seconds, so a defect shows as a
 * failure rather than a hang.
 */
#include "platform/process/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "platform/process/process_test_support.hpp"

namespace zarn::platform::process {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::live_members_of_group;
using Clock = std::chrono::steady_clock;

Command piped_shell(std::string command) {
  auto spec = shell_command("/bin/sh", std::move(command));
  spec.stdin_mode = StdinMode::pipe;
  return spec;
}

// The deadline is a fixed point in time counted from this call, so build a new one for each wait.
Deadline in(std::chrono::milliseconds delay) { return Clock::now() + delay; }

std::string next_text(Child& child) {
  auto read = child.read_line(in(30s));
  EXPECT_EQ(read.status, ReadStatus::line);
  return read.line.text;
}

// SIGKILL takes effect asynchronously in the killed processes.
bool group_dies(pid_t group) {
  return eventually([&] { return live_members_of_group(group).empty(); });
}

// Matches the command name, so a shell leading the group is not counted.
std::size_t live_sleeps_in_group(pid_t group) {
  std::size_t count = 0;
  for (const auto& info : live_members_of_group(group))
    if (info.comm == "sleep") ++count;
  return count;
}

TEST(Child, StdinPipeRoundTrip) {
  auto child = Child::spawn(Command{.program = "cat", .stdin_mode = StdinMode::pipe});
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(child->write_stdin("one\n").has_value());
  EXPECT_EQ(next_text(*child), "one");
  ASSERT_TRUE(child->write_stdin("two\nthree\n").has_value());
  EXPECT_EQ(next_text(*child), "two");
  EXPECT_EQ(next_text(*child), "three");
  // cat exits only at end of input; without this the next read would run into its deadline.
  child->close_stdin();
  EXPECT_EQ(child->read_line(in(30s)).status, ReadStatus::end_of_output);
  const auto waited = child->wait(in(30s));
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->end, WaitEnd::exited);
  EXPECT_EQ(waited->status.code, 0);
}

TEST(Child, LinesOfBothStreamsAreTagged) {
  auto child = Child::spawn(shell_command("/bin/sh", "echo out; echo err >&2"));
  ASSERT_TRUE(child.has_value());
  std::vector<std::pair<Stream, std::string>> lines;
  for (int i = 0; i < 2; ++i) {
    auto read = child->read_line(in(30s));
    ASSERT_EQ(read.status, ReadStatus::line);
    lines.emplace_back(read.line.stream, read.line.text);
  }
  // The streams are separate pipes, so their lines may arrive in either order. Sorting compares
  // the stream first and makes the result fixed.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::pair<Stream, std::string>>{{Stream::out, "out"},
                                                                 {Stream::err, "err"}}));
}

// Lines nobody reads yet wait up to the bound, then the child waits on its full pipe: a child that
// writes faster than it is read cannot grow our memory. Nothing is lost on the way.
TEST(Child, UnreadLinesHoldTheChildBackAtTheBound) {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real directory
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-child-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path marker = std::filesystem::path(pattern) / "all-written";
  ChildOptions options;
  // A line is 98 to 101 bytes with its line feed, so this is about forty of the 5000 lines.
  options.output.max_queued_bytes = 4096;
  // 500 kB: far more than the pipe, one read of it and the bound hold.
  auto child = Child::spawn(shell_command("/bin/sh", "pad=$(printf %090d 0); i=0; while [ $i -lt 5000 ]; do "
                                                     "echo \"line $i $pad\"; i=$((i+1)); done; : > '" +
                                                         marker.string() + "'"),
                            options);
  ASSERT_TRUE(child.has_value());
  // The shell creates the marker after its last echo, so the marker's absence shows that some line
  // is still unwritten. No line may be read before this check, as reading makes room for more.
  EXPECT_FALSE(eventually([&] { return std::filesystem::exists(marker); }, 1s)) << "nothing held the child back";
  for (int i = 0; i < 5000; ++i) {
    auto read = child->read_line(in(30s));
    ASSERT_EQ(read.status, ReadStatus::line);
    ASSERT_EQ(read.line.text, "line " + std::to_string(i) + " " + std::string(90, '0'));
  }
  EXPECT_EQ(child->read_line(in(30s)).status, ReadStatus::end_of_output);
  // End of output comes once the shell has closed its pipes by exiting, which is after it created
  // the marker.
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove_all(pattern);
}

TEST(Child, ReadLineTimesOutOrIsCancelledOnASilentChild) {
  auto child = Child::spawn(Command{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->read_line(in(50ms)).status, ReadStatus::timed_out);

  std::stop_source stop;
  // Declared after stop, so the thread is joined before the stop source it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // With no deadline, only the stop request can end this read.
  EXPECT_EQ(child->read_line(std::nullopt, stop.get_token()).status, ReadStatus::cancelled);
}

TEST(Child, WaitCanBeCancelledAndTimedOut) {
  auto child = Child::spawn(Command{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(child.has_value());
  const auto timed = child->wait(in(20ms));
  ASSERT_TRUE(timed.has_value());
  EXPECT_EQ(timed->end, WaitEnd::timed_out);

  std::stop_source stop;
  // Requested before the wait starts, so this covers a token that is already stopped on entry.
  stop.request_stop();
  const auto cancelled = child->wait(std::nullopt, stop.get_token());
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->end, WaitEnd::cancelled);

  const auto status = child->terminate();
  ASSERT_TRUE(status.has_value());
  // The two unfinished waits left the child running. sleep does not handle SIGTERM and so dies of
  // it within the default grace of 200 ms.
  EXPECT_EQ(status->signal, SIGTERM);
}

TEST(Child, TerminateEscalatesToSigkillAfterTheGrace) {
  ChildOptions options;
  options.kill_grace = 100ms;
  auto child = Child::spawn(
      shell_command("/bin/sh", "trap '' TERM; echo ready; while :; do sleep 1; done"), options);
  ASSERT_TRUE(child.has_value());
  // The shell prints this after setting its trap. Terminating earlier could hit a shell that still
  // dies of SIGTERM. The ignored signal is inherited by each sleep it starts, so those outlast
  // SIGTERM as well.
  EXPECT_EQ(next_text(*child), "ready");
  const auto start = Clock::now();
  const auto status = child->terminate();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_TRUE(group_dies(child->pid()));
}

TEST(Child, DestroyingKillsAndReapsTheWholeGroup) {
  pid_t group = 0;
  std::chrono::steady_clock::duration took{};
  {
    auto child = Child::spawn(piped_shell("sleep 30 & sleep 30"));
    ASSERT_TRUE(child.has_value());
    group = child->pid();
    // Both sleeps must be running first, or the test could pass without a second group member to
    // kill.
    ASSERT_TRUE(eventually([&] { return live_sleeps_in_group(group) == 2; }));
    const auto start = Clock::now();
    // Assigning an error destroys the held Child at this point, which lets the destructor be timed
    // on its own.
    child = std::unexpected(ProcessError{});
    took = Clock::now() - start;
  }
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(group_dies(group));
  const auto leader = testing::proc_info(group);
  // A zombie left unreaped would still be listed with us as its parent. A process that merely
  // reuses the number has another parent.
  EXPECT_TRUE(!leader || leader->ppid != ::getpid());
}

TEST(Child, DestroyingDoesNotWaitForPipesHeldOutsideTheGroup) {
  pid_t escaped = 0;
  const auto start = Clock::now();
  {
    // setsid moves the sleep out of the child's group while it keeps the output pipes open, so
    // killing the group does not bring end of output.
    auto child = Child::spawn(shell_command("/bin/sh", "setsid sleep 30 & echo $!"));
    ASSERT_TRUE(child.has_value());
    escaped = std::stoi(next_text(*child));
  }
  EXPECT_LT(Clock::now() - start, 5s);
  // Guards the kill that follows: an id of 0 would signal the test's own process group.
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);
}

TEST(Child, WritingToAClosedStdinIsAnErrorNotASignal) {
  // The shell closes its stdin before it prints, so once the line is read the pipe has no reader
  // left, and sleep inherits the closed descriptor.
  auto child = Child::spawn(piped_shell("exec 0<&-; echo closed; exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(next_text(*child), "closed");
  const auto written = child->write_stdin("anyone there?\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ProcessErrorKind::write_failed);
  EXPECT_EQ(written.error().os_error, EPIPE);

  // The default stdin mode is null, so there is no pipe to write to, which is a different error
  // from a broken one.
  auto no_pipe = Child::spawn(Command{.program = "true"});
  ASSERT_TRUE(no_pipe.has_value());
  EXPECT_EQ(no_pipe->write_stdin("x").error().kind, ProcessErrorKind::stdin_unavailable);
}

TEST(Child, StdinWritesFromSeveralThreadsAllArrive) {
  auto child = Child::spawn(Command{.program = "cat", .stdin_mode = StdinMode::pipe});
  ASSERT_TRUE(child.has_value());
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i)
          EXPECT_TRUE(child->write_stdin(std::string("w").append(std::to_string(t)).append("\n")).has_value());
      });
  }
  // The writers were joined at the end of the block above, so no line can come after the close,
  // and cat ends once it has copied them all.
  child->close_stdin();
  int counts[kThreads] = {};
  while (true) {
    auto read = child->read_line(in(30s));
    if (read.status != ReadStatus::line) {
      EXPECT_EQ(read.status, ReadStatus::end_of_output);
      break;
    }
    // Lines are "w0" to "w3"; two writes mixed together would give another length. The digit picks
    // the counter, so "w2" counts for thread 2.
    ASSERT_EQ(read.line.text.size(), 2u);
    ++counts[read.line.text[1] - '0'];
  }
  for (const int count : counts) EXPECT_EQ(count, kLines);
}

}  // namespace
}  // namespace zarn::platform::process
