/*
 * Each test installs a real logger in its own temporary directory with a hand-moved clock, logs
 * through the free functions and compares the day files with exact text. The inner braces set the
 * order: the guard has to leave scope, which writes out the queue, before the files are read. The
 * logger is process-wide, so a test must also release its guard before the next install. Two tests
 * hold the writer thread with a gate to reach the full queue and the stop timeout on demand.
 */
#include "platform/log/logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/daily_file.hpp"
#include "platform/log/log.hpp"
#include "platform/log/logger_test_support.hpp"

namespace zarn::platform::log {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// Midnight UTC, so kDay + 1h is an event time and kDay itself names the day file.
const sys_days kDay = sys_days{2025y / 12 / 14};

// A wall clock the test moves by hand.
class ManualClock {
 public:
  explicit ManualClock(system_clock::time_point start) { set(start); }
  // Floors to whole microseconds, the precision of the six digits in a log line, so expected
  // timestamps match exactly.
  void set(system_clock::time_point time) { micros_->store(floor<microseconds>(time).time_since_epoch().count()); }
  // The function shares ownership of the counter instead of pointing at this object, so a session
  // may keep calling it after the ManualClock is gone. The counter is atomic because several
  // threads can log at once.
  std::function<system_clock::time_point()> function() const {
    return [micros = micros_] { return system_clock::time_point{microseconds{micros->load()}}; };
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> micros_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Holds the writer before its next batch until opened (or ten seconds pass).
struct Gate {
  std::promise<void> promise;
  // A shared_future can be waited on for each batch. Once the promise is set, later batches pass
  // without delay.
  std::shared_future<void> opened = promise.get_future().share();
  std::atomic<int> entered{0};

  // The hook owns a share of the gate, so a writer that outlives the test body still waits on a
  // live promise.
  static std::function<void()> hook(const std::shared_ptr<Gate>& gate) {
    return [gate] {
      ++gate->entered;
      // The bound lets a held writer go on by itself if a failed assertion returns before the gate
      // is opened.
      gate->opened.wait_for(10s);
    };
  }
};

class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "zarn-log-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why it gets the string's own buffer. A fatal
    // failure here makes gtest skip the test body.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports failure without throwing, so leftovers do not fail a test.
    stdfs::remove_all(dir_, ec);
  }

  // Fields not set here keep their defaults, notably the queue capacity of 128,000 lines, which
  // the bulk tests stay below.
  LoggerConfig config(const ManualClock& clock) const {
    LoggerConfig c;
    c.directory = dir_;
    c.clock = clock.function();
    return c;
  }
  stdfs::path file_of(sys_days day) const { return dir_ / daily_file_name("zarn.log", day); }

  static std::vector<std::string> lines_of(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // A missing file gives an empty vector, and the final newline adds no empty entry.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The line without its timestamp and the space after it.
  static std::string body(const std::string& line) { return line.size() > 28 ? line.substr(28) : line; }

  stdfs::path dir_;
};

TEST_F(Logger, LoggingIsANoOpWithoutAGuard) {
  EXPECT_FALSE(enabled(Level::Error));
  info("zarn", "before install");
  ManualClock clock(kDay + 1h);
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value()) << guard.error().message();
    EXPECT_TRUE(enabled(Level::Info));
    info("zarn", "while installed");
  }
  EXPECT_FALSE(enabled(Level::Error));
  error("zarn", "after the guard");
  const auto lines = lines_of(file_of(kDay));
  // A count of one also shows that the line logged before install was discarded rather than kept
  // for later.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2025-12-14T01:00:00.000000Z  INFO zarn: while installed");
}

TEST_F(Logger, EveryLineLoggedBeforeTheGuardIsDroppedIsWritten) {
  ManualClock clock(kDay + 9h + 3min + 7s + 123456us);
  constexpr int kLines = 20'000;
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "zarn starting");
    // The raw newline must come out escaped, so that one event stays one line. Text values are
    // quoted and numbers are not.
    warn("zarn", "two\nlines", {{"path", "/tmp/x"}, {"worker_threads", 4}});
    for (int i = 0; i < kLines; ++i) info("zarn::bulk", "line", {{"i", i}});
  }
  const auto lines = lines_of(file_of(kDay));
  ASSERT_EQ(lines.size(), kLines + 2u);
  EXPECT_EQ(lines[0], "2025-12-14T09:03:07.123456Z  INFO zarn: zarn starting");
  EXPECT_EQ(lines[1], "2025-12-14T09:03:07.123456Z  WARN zarn: two\\nlines path=\"/tmp/x\" worker_threads=4");
  for (int i = 0; i < kLines; ++i) {
    // body() cuts 28 characters: a 27-character timestamp and one space. The space still leading "
    // INFO" pads the level to five columns.
    ASSERT_EQ(body(lines[static_cast<std::size_t>(i) + 2]), " INFO zarn::bulk: line i=" + std::to_string(i));
  }
}

TEST_F(Logger, DebugLinesOnlyWhenVerbose) {
  for (const bool verbose : {false, true}) {
    // Each round gets its own day, since a second install on the same day would append to the
    // first round's file.
    const auto day = kDay + days{verbose ? 1 : 0};
    ManualClock clock(day);
    auto c = config(clock);
    c.verbose = verbose;
    {
      auto guard = install(std::move(c));
      ASSERT_TRUE(guard.has_value());
      EXPECT_EQ(enabled(Level::Debug), verbose);
      EXPECT_FALSE(enabled(Level::Trace));
      emit(Level::Trace, "zarn", "t");
      debug("zarn", "d");
      info("zarn", "i");
      warn("zarn", "w");
      error("zarn", "e");
    }
    std::vector<std::string> bodies;
    for (const auto& line : lines_of(file_of(day))) bodies.push_back(body(line));
    std::vector<std::string> expected = {" INFO zarn: i", " WARN zarn: w", "ERROR zarn: e"};
    if (verbose) expected.insert(expected.begin(), "DEBUG zarn: d");
    EXPECT_EQ(bodies, expected) << "verbose=" << verbose;
  }
}

TEST_F(Logger, RotatesAtUtcMidnightByTheEventTime) {
  // The last microsecond of the day, so the next clock step crosses midnight with nothing in
  // between.
  ManualClock clock(kDay + 23h + 59min + 59s + 999999us);
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "last of the day");
    // The clock can move on at once because each line is queued with the time of its call,
    // whenever the writer gets to it.
    clock.set(kDay + days{1});
    info("zarn", "first of the next");
    // A clock stepping back does not reopen yesterday's file.
    clock.set(kDay + 23h);
    info("zarn", "late");
    clock.set(kDay + days{2} + 1us);
    info("zarn", "day after");
  }
  EXPECT_EQ(lines_of(file_of(kDay)),
            std::vector<std::string>{"2025-12-14T23:59:59.999999Z  INFO zarn: last of the day"});
  // The late line keeps its 23:00 timestamp of the 14th but lands in the file of the 15th, which
  // was already open.
  EXPECT_EQ(lines_of(file_of(kDay + days{1})),
            (std::vector<std::string>{"2025-12-15T00:00:00.000000Z  INFO zarn: first of the next",
                                      "2025-12-14T23:00:00.000000Z  INFO zarn: late"}));
  EXPECT_EQ(lines_of(file_of(kDay + days{2})),
            std::vector<std::string>{"2025-12-16T00:00:00.000001Z  INFO zarn: day after"});
}

TEST_F(Logger, AppendsToTheDaysExistingFile) {
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // install opens it.
  std::ofstream(file_of(kDay)) << "earlier run\n";
  ManualClock clock(kDay + 2h);
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "this run");
  }
  EXPECT_EQ(lines_of(file_of(kDay)),
            (std::vector<std::string>{"earlier run", "2025-12-14T02:00:00.000000Z  INFO zarn: this run"}));
}

TEST_F(Logger, InstallFailsWhenTheFileCannotBeOpened) {
  ManualClock clock(kDay);
  auto missing = config(clock);
  missing.directory = dir_ / "absent";
  const auto no_dir = install(missing);
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_NE(no_dir.error().message().find((dir_ / "absent").string()), std::string::npos);

  // A directory under the day file's name makes opening it for writing fail, even for a privileged
  // user.
  stdfs::create_directory(file_of(kDay));
  EXPECT_FALSE(install(config(clock)).has_value());
  EXPECT_FALSE(enabled(Level::Error));

  // A failed install leaves nothing behind that would block the next one.
  auto elsewhere = config(clock);
  // The directory still occupies the default name, so this install needs another prefix.
  elsewhere.file_prefix = "other.log";
  // The guard is a temporary, so this logger is stopped again within the statement.
  EXPECT_TRUE(install(elsewhere).has_value());
}

TEST_F(Logger, OnlyOneGuardAtATime) {
  ManualClock clock(kDay);
  auto first = install(config(clock));
  ASSERT_TRUE(first.has_value());
  // The same settings just worked, so only the living first guard can explain the failure.
  const auto second = install(config(clock));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "a logger is already installed");
}

TEST_F(Logger, FullQueueDropsInsteadOfBlocking) {
  ManualClock clock(kDay + 12h);
  auto gate = std::make_shared<Gate>();
  auto c = config(clock);
  c.queue_capacity = 4;
  c.before_write = Gate::hook(gate);
  {
    auto guard = install(std::move(c));
    ASSERT_TRUE(guard.has_value());
    // The writer takes nothing off the queue while held, so the first four lines fill it.
    const auto start = steady_clock::now();
    for (int i = 0; i < 10; ++i) info("zarn", "line", {{"i", i}});
    // Far below the gate's ten seconds, so a call that waited for the writer would show.
    EXPECT_LT(steady_clock::now() - start, 2s);
    EXPECT_EQ(LogGuardProbe::dropped_lines(*guard), 6u);
    // Must come before the guard leaves scope: its two-second stop timeout is shorter than the
    // gate's ten seconds, and the lines would not be in the file yet.
    gate->promise.set_value();
  }
  std::vector<std::string> bodies;
  for (const auto& line : lines_of(file_of(kDay))) bodies.push_back(body(line));
  // The drop report is written after the queued lines, and the full queue does not keep it out.
  EXPECT_EQ(bodies, (std::vector<std::string>{" INFO zarn: line i=0", " INFO zarn: line i=1", " INFO zarn: line i=2",
                                              " INFO zarn: line i=3",
                                              " WARN zarn::platform::log: log queue full, lines dropped dropped=6"}));
}

TEST_F(Logger, StuckWriterDelaysTheGuardOnlyBriefly) {
  ManualClock clock(kDay);
  auto gate = std::make_shared<Gate>();
  auto c = config(clock);
  c.stop_timeout = 100ms;
  c.before_write = Gate::hook(gate);
  const auto start = steady_clock::now();
  {
    auto guard = install(std::move(c));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "held back");
  }
  // Five seconds lies between the 100 ms stop timeout and the ten-second hold, so it tells giving
  // up from waiting the writer out.
  EXPECT_LT(steady_clock::now() - start, 5s);
  EXPECT_FALSE(enabled(Level::Error));

  auto next = config(clock);
  // The first writer still has a line to write, so a separate file keeps the two counts apart.
  next.file_prefix = "next.log";
  {
    auto guard = install(std::move(next));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "next");
  }
  EXPECT_EQ(lines_of(dir_ / daily_file_name("next.log", kDay)).size(), 1u);

  // Released, the old writer still writes its line out and ends.
  gate->promise.set_value();
  // No guard is left to wait for the old writer, so the file is polled up to a deadline.
  const auto deadline = steady_clock::now() + 10s;
  while (lines_of(file_of(kDay)).empty() && steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lines_of(file_of(kDay)).size(), 1u);
}

TEST_F(Logger, UnopenableDayFileIsReportedOnceAndSkipped) {
  ManualClock clock(kDay + 1h);
  stdfs::create_directory(file_of(kDay + days{1}));
  // Capture has to start before the writer can report, and is read only after the guard has
  // stopped it.
  testing::internal::CaptureStderr();
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value());
    info("zarn", "a");
    // Both b and c belong to the blocked day and are lost, yet only one report may appear. The
    // line d shows that the next day's file opens normally.
    clock.set(kDay + days{1} + 1h);
    info("zarn", "b");
    info("zarn", "c");
    clock.set(kDay + days{2});
    info("zarn", "d");
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_of(file_of(kDay)).size(), 1u);
  EXPECT_EQ(lines_of(file_of(kDay + days{2})).size(), 1u);
  const std::string needle = "cannot open log file " + file_of(kDay + days{1}).string();
  const auto first = err.find(needle);
  ASSERT_NE(first, std::string::npos) << err;
  // Searching again from one past the first match proves there is no second report.
  EXPECT_EQ(err.find(needle, first + 1), std::string::npos) << err;
}

TEST_F(Logger, ConcurrentLinesStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Long lines make interleaved writes more likely to show up as damaged text.
  const std::string padding(300, 'p');
  ManualClock clock(kDay + 5h);
  {
    auto guard = install(config(clock));
    ASSERT_TRUE(guard.has_value());
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &padding] {
        for (int i = 0; i < kPerThread; ++i) {
          info("zarn::stress", "line", {{"thread", t}, {"seq", i}, {"pad", padding}});
        }
      });
    }
    // Destroying the jthreads joins them, so the drop count is final and no thread logs past the
    // guard.
    threads.clear();
    EXPECT_EQ(LogGuardProbe::dropped_lines(*guard), 0u);
  }
  const auto lines = lines_of(file_of(kDay));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::map<int, int> next_seq;
  for (const auto& line : lines) {
    int t = -1;
    int seq = -1;
    ASSERT_EQ(std::sscanf(body(line).c_str(), " INFO zarn::stress: line thread=%d seq=%d", &t, &seq), 2) << line;
    // Rebuilding the whole line from the parsed numbers catches text from another line spliced in
    // after them.
    ASSERT_EQ(body(line), " INFO zarn::stress: line thread=" + std::to_string(t) + " seq=" + std::to_string(seq) +
                              " pad=\"" + padding + "\"");
    // One queue in call order: each thread's lines keep their order.
    ASSERT_EQ(seq, next_seq[t]++) << line;
  }
  // Together with the order check, this shows that each thread's numbers run from 0 to 1999
  // without a gap.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_seq[t], kPerThread);
}

}  // namespace
}  // namespace zarn::platform::log
