/*
 * Checks the hand-moved clock, the real one and the deadline arithmetic they share. Sleeps run on
 * a second thread through std::async while the test thread moves the clock or requests a stop, and
 * the future shows whether the sleeper is still blocked. The stop test runs once for each clock.
 */
#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/runtime/clock_test_support.hpp"

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;

TEST(ManualClock, MovesOnlyWhenToldAndTheWallClockMayJumpAlone) {
  ManualClock clock;
  const auto wall = clock.now_wall();
  const auto mono = clock.now_monotonic();
  EXPECT_EQ(wall, WallTime{std::chrono::seconds{1'735'689'600}});

  clock.advance(1500ms);
  EXPECT_EQ(clock.now_wall(), wall + 1500ms);
  EXPECT_EQ(clock.now_monotonic(), mono + 1500ms);

  clock.set_wall(wall - 24h);
  EXPECT_EQ(clock.now_wall(), wall - 24h);
  EXPECT_EQ(clock.now_monotonic(), mono + 1500ms);
}

TEST(ManualClock, SleeperWakesOnlyWhenTheClockReachesItsDeadline) {
  ManualClock clock;
  auto sleeper = std::async(std::launch::async, [&] { return sleep_for(clock, 5s); });
  // The sleeper must fix its deadline before the clock moves. Had advance(4s) run first, the
  // deadline would fall 9s after the start, and the 5s advanced in all would never reach it.
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));

  clock.advance(4s);
  EXPECT_EQ(sleeper.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(clock.sleepers(), 1u);

  clock.advance(1s);
  ASSERT_EQ(sleeper.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(sleeper.get());
  EXPECT_EQ(clock.sleepers(), 0u);
}

struct ClockCase {
  const char* name;
  std::shared_ptr<const Clock> (*make)();
};

class StoppableSleep : public testing::TestWithParam<ClockCase> {};

TEST_P(StoppableSleep, AStopRequestEndsTheSleepEarly) {
  const auto clock = GetParam().make();
  std::stop_source stop;
  auto sleeper = std::async(std::launch::async,
                            [&] { return sleep_for(*clock, 1h, stop.get_token()); });
  // The request may land before the sleeper begins to wait; the sleep then still returns false, so
  // no handshake is needed here.
  stop.request_stop();
  ASSERT_EQ(sleeper.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(sleeper.get());
}

INSTANTIATE_TEST_SUITE_P(
    Runtime, StoppableSleep,
    testing::Values(ClockCase{"Manual",
                              []() -> std::shared_ptr<const Clock> {
                                return std::make_shared<ManualClock>();
                              }},
                    ClockCase{"System",
                              []() -> std::shared_ptr<const Clock> {
                                // An aliasing shared_ptr with an empty owner: it points at the
                                // static clock but never deletes it.
                                return {std::shared_ptr<const Clock>{}, &system_clock()};
                              }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SystemClock, SleepsAtLeastTheAskedTime) {
  const auto& clock = system_clock();
  const auto before = clock.now_monotonic();
  EXPECT_TRUE(sleep_for(clock, 20ms));
  EXPECT_GE(clock.now_monotonic() - before, 20ms);
  EXPECT_TRUE(clock.sleep_until(before)) << "a past deadline returns at once";
}

TEST(DeadlineAfter, AHugeTimeoutDoesNotOverflow) {
  const auto now = std::chrono::steady_clock::now();
  // The cap lies a century ahead, so the result clears 50 years with room to spare, where the
  // plain sum would overflow.
  EXPECT_GT(deadline_after(now, std::chrono::nanoseconds::max()), now + 24h * 365 * 50);
  EXPECT_EQ(deadline_after(now, 5ms), now + 5ms);
}

}  // namespace
}  // namespace zarn::platform::runtime
