/*
 * Tests the frame merge rule twice: directly on FrameScheduler with explicit instants and no
 * threads, then through run_frame_scheduler on a second thread with a manual clock. The threaded
 * tests share a fixture that holds both ends of the request channel and the Notify on which frames
 * arrive. They queue requests, call start(), and often wait until the thread sleeps on the clock
 * before they advance it or check that no frame came.
 */
#include "platform/terminal/frame_scheduler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"

namespace zarn::platform::terminal {
namespace {

using namespace std::chrono_literals;
using platform::runtime::ManualClock;
using platform::runtime::Notify;

// Bounds a wait for the other thread; never reached when the code is right.
constexpr auto kBound = 10s;

// One step against the merge rule, at an offset from an arbitrary origin: a request for an
// instant, or a look at whether a frame is released at an instant.
struct Step {
  // A Tick is more than a look: when a frame is due, release_if_due also stamps it and arms the
  // next one.
  enum Kind { Request, Tick } kind;
  std::chrono::nanoseconds at;
  bool frame = false;  // for Tick: a frame is expected
};

// The steps of a case run in order on one scheduler, so each depends on the state left by those
// before it.
struct MergeCase {
  std::string name;
  std::vector<Step> steps;
};

Step request(std::chrono::nanoseconds at) { return {Step::Request, at}; }
Step frame_at(std::chrono::nanoseconds at) { return {Step::Tick, at, true}; }
Step none_at(std::chrono::nanoseconds at) { return {Step::Tick, at, false}; }

constexpr std::chrono::nanoseconds kInterval = kMinFrameInterval;

TEST(FrameScheduler, MergesRequestsAndKeepsFramesApart) {
  const std::vector<MergeCase> cases = {
      {"ten requests within a millisecond give one frame at the first",
       {request(0ns), request(100us), request(200us), request(300us), request(400us),
        request(500us), request(600us), request(700us), request(800us), request(900us),
        frame_at(900us), none_at(1s)}},
      {"ten requests after a quiet period give one frame at the first",
       {request(0ns), frame_at(0ns), request(1s), request(1s + 100us), request(1s + 200us),
        request(1s + 300us), request(1s + 400us), request(1s + 500us), request(1s + 600us),
        request(1s + 700us), request(1s + 800us), request(1s + 900us), none_at(1s - 1ns), frame_at(1s + 900us),
        none_at(2s)}},
      {"a request 2 ms after a frame waits for the interval",
       {request(0ns), frame_at(0ns), request(2ms), none_at(2ms), none_at(kInterval - 1ns),
        frame_at(kInterval)}},
      {"a request for now brings a pending frame forward",
       {request(8ms), request(1ms), none_at(1ms - 1ns), frame_at(1ms)}},
      {"brought forward no further than the interval after the last frame",
       {request(0ns), frame_at(0ns), request(1ms + 8ms), request(2ms), none_at(kInterval - 1ns),
        frame_at(kInterval), none_at(9ms)}},
      {"a later request never postpones an earlier one and gets a frame of its own",
       {request(5ms), request(20ms), none_at(5ms - 1ns), frame_at(5ms), none_at(20ms - 1ns), frame_at(20ms),
        none_at(1s)}},
      {"a later request still gets its frame when an earlier one brought the next forward",
       {request(1s), request(0ns), frame_at(0ns), none_at(1s - 1ns), frame_at(1s), none_at(2s)}},
      {"a later request no sooner than the interval after the frame before it",
       {request(0ns), request(5ms), frame_at(0ns), none_at(5ms), none_at(kInterval - 1ns), frame_at(kInterval),
        none_at(1s)}},
      {"one late frame meets every request up to its instant",
       {request(0ns), request(4ms), request(3ms), frame_at(5ms), none_at(1s)}},
      {"the same later instant asked twice gives one frame",
       {request(1s), request(1s), request(0ns), frame_at(0ns), frame_at(1s), none_at(2s)}},
      {"a past instant without a recent frame fires at once",
       {request(0ns), frame_at(0ns), request(500ms), frame_at(1s)}},
      {"no request, no frame", {none_at(0ns), none_at(1s)}},
  };
  // Steps are offsets from this instant, so the cases do not depend on where the clock starts.
  const auto origin = ManualClock().now_monotonic();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scheduler for each case, so that no last frame or pending request carries over.
    FrameScheduler scheduler;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = c.steps[i];
      if (step.kind == Step::Request) {
        scheduler.request(origin + step.at);
      } else {
        EXPECT_EQ(scheduler.release_if_due(origin + step.at), step.frame);
      }
    }
  }
}

TEST(FrameScheduler, TheDeadlineIsTheFirstRequestAndAReleasedFrameStampsNow) {
  FrameScheduler scheduler;
  const auto t0 = ManualClock().now_monotonic();
  EXPECT_FALSE(scheduler.deadline());
  scheduler.request(t0 + 3ms);
  // Waits behind the 3 ms deadline and is met by the frame at 5 ms, which is why no deadline is
  // left after the release.
  scheduler.request(t0 + 4ms);
  EXPECT_EQ(scheduler.deadline(), t0 + 3ms);
  ASSERT_TRUE(scheduler.release_if_due(t0 + 5ms));
  EXPECT_FALSE(scheduler.deadline());
  // Stamped 5 ms, not at its 3 ms deadline: a request for then waits one interval from it.
  scheduler.request(t0 + 5ms);
  // With the frame stamped at 5 ms this is 13.333334 ms; a stamp of 3 ms would give 11.333334 ms.
  EXPECT_EQ(scheduler.deadline(), t0 + 5ms + kInterval);
}

// The task on a manual clock: the clock moves only when a test advances it, so a frame that
// arrives without an advance came from a request alone.
class FrameSchedulerTask : public ::testing::Test {
 protected:
  FrameSchedulerTask() {
    auto created = Notify::create();
    // EXPECT rather than ASSERT, because a constructor cannot return early the way ASSERT does;
    // `draw` stays null if creation failed.
    EXPECT_TRUE(created.has_value());
    if (created) draw = std::make_shared<Notify>(std::move(*created));
    auto [tx, rx] = make_frame_channel(clock);
    requester = std::move(tx);
    requests = std::move(rx);
  }

  ~FrameSchedulerTask() override {
    // The stop has to come before the wait: `requester` is still alive here, so the channel alone
    // might never end the task. The wait then keeps the members in place until the thread has
    // finished with them.
    stop.request_stop();
    if (task.valid()) task.wait();
  }

  void start() {
    // Works once per test, since `requests` is moved into the task. The async policy matters: a
    // deferred task would not run until someone waited for it without a time limit.
    task = std::async(std::launch::async,
                      [this, rx = std::move(requests), token = stop.get_token()]() mutable {
                        run_frame_scheduler(std::move(rx), draw, clock, token);
                      });
  }

  bool ended() { return task.wait_for(kBound) == std::future_status::ready; }
  // A frame `delay` from now on the clock, as a timer of the session asks for one.
  void request_in(std::chrono::nanoseconds delay) { requester.schedule_frame_at(clock.now_monotonic() + delay); }

  // Declared first and so destroyed last, as the requester and the task both refer to it.
  ManualClock clock;
  std::shared_ptr<Notify> draw;
  FrameRequester requester;
  FrameRequests requests;
  std::stop_source stop;
  std::future<void> task;
};

// All ten requests carry the same instant and are queued before the thread starts, so a single
// drain merges them. The closing consume() looks for a second frame.
TEST_F(FrameSchedulerTask, QueuedRequestsGiveOneFrameAtOnce) {
  for (int i = 0; i < 10; ++i) requester.schedule_frame();
  start();
  EXPECT_TRUE(draw->wait_for(kBound));
  requester = FrameRequester{};
  ASSERT_TRUE(ended());
  EXPECT_FALSE(draw->consume());
}

TEST_F(FrameSchedulerTask, APendingFrameWaitsForItsInstant) {
  request_in(8ms);
  start();
  // Once the thread sleeps it has taken the request, so the missing frame below is a decision and
  // not just a late start.
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  EXPECT_FALSE(draw->consume());
  clock.advance(8ms);
  EXPECT_TRUE(draw->wait_for(kBound));
}

TEST_F(FrameSchedulerTask, ARequestForNowCutsThePendingWaitShort) {
  request_in(8ms);
  start();
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  requester.schedule_frame();
  EXPECT_TRUE(draw->wait_for(kBound));
  // The 8 ms request is still owed a frame, now at 8.333334 ms because of the interval. Ending the
  // channel drops it, so nothing more arrives.
  requester = FrameRequester{};
  ASSERT_TRUE(ended());
  EXPECT_FALSE(draw->consume());
}

// A notice that expires in a second asks for that frame before the key's own frame for now.
TEST_F(FrameSchedulerTask, ALaterRequestBehindAnEarlierOneGetsItsFrameInTime) {
  // Arms the deadline at 1 s first; the request for now then pushes it among the later ones, from
  // where it is armed again after the first frame.
  request_in(1s);
  requester.schedule_frame();
  start();
  ASSERT_TRUE(draw->wait_for(kBound));
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  clock.advance(1s - 1ns);
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  EXPECT_FALSE(draw->consume());
  clock.advance(1ns);
  EXPECT_TRUE(draw->wait_for(kBound));
}

TEST_F(FrameSchedulerTask, ARequestRightAfterAFrameComesOneIntervalLater) {
  requester.schedule_frame();
  start();
  ASSERT_TRUE(draw->wait_for(kBound));
  clock.advance(2ms);
  requester.schedule_frame();
  // Brings the clock to exactly one interval after the first frame. The request was stamped at 2
  // ms when sent, so it is due at that same instant whether the thread takes it before or after
  // this advance.
  clock.advance(kMinFrameInterval - 2ms);
  EXPECT_TRUE(draw->wait_for(kBound));
}

TEST_F(FrameSchedulerTask, DroppingTheLastRequesterEndsTheTaskWithoutAFrame) {
  request_in(8ms);
  FrameRequester copy = requester;
  start();
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  requester = FrameRequester{};
  // Only this second drop closes the channel. The destructor also cuts the sleep short, which lets
  // the task end although the clock has not moved.
  copy = FrameRequester{};
  ASSERT_TRUE(ended());
  clock.advance(1s);
  EXPECT_FALSE(draw->consume());
}

TEST_F(FrameSchedulerTask, ACopyKeepsTheSchedulerRunning) {
  FrameRequester copy = requester;
  start();
  // Dropping one of two requesters wakes the scheduler too, but it finds the channel open and
  // carries on.
  requester = FrameRequester{};
  copy.schedule_frame();
  EXPECT_TRUE(draw->wait_for(kBound));
}

TEST_F(FrameSchedulerTask, AStopRequestEndsTheTask) {
  request_in(8ms);
  start();
  ASSERT_TRUE(clock.wait_for_sleepers(1, kBound));
  // The stop callback cuts the sleep, and the loop checks for a stop before it releases anything,
  // so the 8 ms frame is dropped.
  stop.request_stop();
  ASSERT_TRUE(ended());
  EXPECT_FALSE(draw->consume());
}

// Has no expectations: it passes when the calls return without a crash or a hang.
TEST(FrameRequester, ADetachedOrEndedRequesterDropsRequests) {
  FrameRequester detached;
  detached.schedule_frame();
  detached.schedule_frame_at(ManualClock().now_monotonic() + 1ms);

  ManualClock clock;
  auto [requester, requests] = make_frame_channel(clock);
  { FrameRequests gone = std::move(requests); }
  // The receiver is gone, but the requester still shares ownership of the wake object.
  requester.schedule_frame();
}

}  // namespace
}  // namespace zarn::platform::terminal
