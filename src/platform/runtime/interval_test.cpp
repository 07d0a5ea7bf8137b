/*
 * Feeds an Interval exact moments taken from a manual clock, so no test has to sleep and deadlines
 * compare exactly. tick() tells whether the deadline was reached, and next_deadline() must then
 * lie on a whole number of periods from the start. The last test covers poll_timeout_ms, which
 * turns a remaining time into the int that poll() takes.
 */
#include "platform/runtime/interval.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/runtime/clock_test_support.hpp"

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct Step {
  nanoseconds at;  // since the start
  bool due;
  nanoseconds next;  // next deadline after the step, since the start
};

TEST(Interval, TicksOnceWhenDueAndSkipsEveryMissedTick) {
  ManualClock clock;
  const auto start = clock.now_monotonic();
  Interval interval(start, 10ms);
  EXPECT_EQ(interval.next_deadline(), start + 10ms);

  // The rows share one interval, so their order matters: each starts from the deadline the row
  // before left behind.
  const Step steps[] = {
      {9ms, false, 10ms},
      {10ms, true, 20ms},   // exactly at the deadline
      {10ms, false, 20ms},  // the same moment again: no second tick
      {55ms, true, 60ms},   // 3.5 periods late: one tick, then the next future multiple
      {59ms, false, 60ms},
      {60ms, true, 70ms},
      {1060ms, true, 1070ms},  // a long stall: still one tick
  };
  for (const auto& step : steps) {
    const auto now = start + step.at;
    EXPECT_EQ(interval.tick(now), step.due) << "at " << step.at.count();
    EXPECT_EQ(interval.next_deadline(), start + step.next) << "at " << step.at.count();
  }
}

TEST(Interval, ALateLoopSeesNoBurstOfCatchUpTicks) {
  ManualClock clock;
  Interval commit(clock.now_monotonic(), 16ms);
  clock.advance(1s);
  // The clock stands still during the loop, so an interval that replayed missed periods would
  // count 62 here, from 16 ms to 992 ms.
  int ticks = 0;
  while (commit.tick(clock.now_monotonic())) ++ticks;
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(commit.next_deadline() - clock.now_monotonic(), 8ms);  // 1008 ms is 63 periods
}

TEST(Interval, ResetRestartsThePhase) {
  ManualClock clock;
  const auto start = clock.now_monotonic();
  Interval interval(start, 100ms);
  EXPECT_EQ(interval.next_deadline(), start + 100ms);

  interval.reset(start + 250ms);
  EXPECT_EQ(interval.next_deadline(), start + 350ms);
  // 300 ms is a multiple of the period from the old start; a tick here would mean the old phase
  // survived.
  EXPECT_FALSE(interval.tick(start + 300ms));
  EXPECT_TRUE(interval.tick(start + 350ms));
}

TEST(Interval, PollTimeoutRoundsUpToWholeMilliseconds) {
  // Rounding down would wake a poll loop before its deadline. Past deadlines give 0 because poll()
  // takes a negative timeout as "wait forever", and huge ones stop at the largest int.
  const struct {
    nanoseconds remaining;
    int timeout_ms;
  } cases[] = {
      {-5ms, 0},
      {0ns, 0},
      {1ns, 1},
      {1ms, 1},
      {1ms + 1ns, 2},
      {16'666'667ns, 17},
      {nanoseconds::max(), std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(poll_timeout_ms(c.remaining), c.timeout_ms) << c.remaining.count() << " ns";
  }
}

}  // namespace
}  // namespace zarn::platform::runtime
