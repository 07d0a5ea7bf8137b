/*
 * Runs real threads through a TaskRegistry and checks what holds once spawn(), shutdown(), size()
 * or the destructor returns. Bodies share counters with the test through shared_ptr, so a body
 * that outlives its scope still writes to live memory, while channels and one-shots tell the test
 * how far a body has got. Waits that should succeed are bounded by kBound; the stubborn task lets
 * a shutdown deadline expire on purpose. The last test calls run_guarded directly, without a
 * registry.
 */
#include "platform/runtime/task_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

// Generous limit for steps that should finish quickly, so that a slow machine does not fail the
// tests.
constexpr auto kBound = 10s;

// A body that runs until stop is requested.
void until_stopped(std::stop_token stop) { system_clock().sleep_until(MonoTime::max(), stop); }

TEST(TaskRegistry, ShutdownJoinsTasksThatStopWhenAsked) {
  TaskRegistry tasks;
  auto stopped = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tasks.spawn("worker " + std::to_string(i), [stopped](std::stop_token stop) {
      until_stopped(stop);
      ++*stopped;
    }));
  }
  EXPECT_EQ(tasks.shutdown(deadline_after(kBound)), 0u);
  EXPECT_EQ(*stopped, 3) << "shutdown returned before joining";
  EXPECT_EQ(tasks.size(), 0u);
}

TEST(TaskRegistry, ShutdownReportsATaskThatIgnoresStopPastTheDeadline) {
  TaskRegistry tasks;
  // The first pair lets the test end the stubborn body, the second tells the test that it has
  // ended. Both keep working after the detach because the body owns its ends.
  auto [release_tx, release_rx] = make_oneshot<bool>();
  auto [ended_tx, ended_rx] = make_oneshot<bool>();
  ASSERT_TRUE(tasks.spawn("polite", until_stopped));
  ASSERT_TRUE(tasks.spawn("stubborn", [release = std::move(release_rx),
                                       ended = std::move(ended_tx)](std::stop_token) mutable {
    static_cast<void>(release.recv_for(1min));  // deaf to stop requests; either way it ends
    ended.send(true);
  }));

  const auto before = std::chrono::steady_clock::now();
  // "polite" ends on request and is joined; "stubborn" is still in its one-minute receive after
  // 200 ms, which makes the count 1.
  EXPECT_EQ(tasks.shutdown(deadline_after(200ms)), 1u);
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, 200ms);
  // Far below the body's one-minute wait, so a shutdown that joined the stubborn task would fail
  // here.
  EXPECT_LT(took, 5s);

  // The detached task still runs; let it finish so it does not outlive the test.
  release_tx.send(true);
  EXPECT_EQ(ended_rx.recv_for(kBound), true);
}

TEST(TaskRegistry, AnExceptionEndsOnlyItsTaskAndReachesTheHandler) {
  std::mutex mutex;
  std::vector<TaskFailure> failures;
  auto [tx, rx] = make_channel<bool>();
  // Runs on the failing task's thread, and two tasks may fail at once, hence the mutex. The
  // failure is stored before the send, so two received messages mean that both are recorded. The
  // mutex and the vector are declared before the registry, so they outlive its joined threads.
  TaskRegistry tasks([&, tx](const TaskFailure& failure) mutable {
    {
      std::lock_guard lock(mutex);
      failures.push_back(failure);
    }
    tx.send(true);
  });
  tx.release();

  ASSERT_TRUE(tasks.spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); }));
  // An int carries no what() text, so the message falls back to "unknown exception".
  ASSERT_TRUE(tasks.spawn("odd", [](std::stop_token) { throw 42; }));
  ASSERT_EQ(rx.recv_for(kBound), true);
  ASSERT_EQ(rx.recv_for(kBound), true);

  auto survivor = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(tasks.spawn("after", [survivor](std::stop_token) { *survivor = true; }));
  EXPECT_EQ(tasks.shutdown(deadline_after(kBound)), 0u);
  EXPECT_TRUE(*survivor);

  std::lock_guard lock(mutex);
  ASSERT_EQ(failures.size(), 2u);
  // The two threads may fail in either order; sorting by task name puts "odd" before "thrower".
  std::sort(failures.begin(), failures.end(),
            [](const auto& a, const auto& b) { return a.task < b.task; });
  EXPECT_EQ(failures[0].message(), "task 'odd' failed: unknown exception");
  EXPECT_EQ(failures[1].message(), "task 'thrower' failed: boom");
}

TEST(TaskRegistry, TheDefaultHandlerWritesOneLineToStderr) {
  testing::internal::CaptureStderr();
  {
    TaskRegistry tasks;
    ASSERT_TRUE(tasks.spawn("reader", [](std::stop_token) {
      // The line break in the text must come out as a space, or the report would take two lines.
      throw std::runtime_error("bad\nthing");
    }));
    EXPECT_EQ(tasks.shutdown(deadline_after(kBound)), 0u);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zarn: task 'reader' failed: bad thing\n");
}

TEST(TaskRegistry, SpawnAfterShutdownIsRefusedAndTheBodyNeverRuns) {
  TaskRegistry tasks;
  EXPECT_EQ(tasks.shutdown(deadline_after(kBound)), 0u);
  // Shared with the body so that a run would be seen here, even one on another thread.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto spawned = tasks.spawn("late", [ran](std::stop_token) { *ran = true; });
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error().message(), "cannot start task 'late': shutting down");
  EXPECT_FALSE(*ran);
}

TEST(TaskRegistry, FinishedTasksAreReaped) {
  constexpr int kTasks = 500;
  TaskRegistry tasks;
  auto [tx, rx] = make_channel<int>();
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(tasks.spawn("short", [tx, i](std::stop_token) mutable { tx.send(i); }));
  }
  // The test's own sender would keep the channel open, and the loop below would then end only
  // after waiting out kBound.
  tx.release();
  // The receive fails once the last body is destroyed with its sender. run() destroys the body
  // before it lists the task as finished, so size() may still be above zero then.
  int done = 0;
  while (rx.recv_for(kBound)) ++done;
  ASSERT_EQ(done, kTasks);

  // Every body has returned; the registry learns it a moment later.
  const auto deadline = deadline_after(kBound);
  // size() itself reaps finished tasks, so each round makes progress without another spawn().
  while (tasks.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(tasks.size(), 0u);
}

TEST(TaskRegistry, DestroyingTheRegistryStopsAndJoinsItsTasks) {
  auto stopped = std::make_shared<std::atomic<int>>(0);
  {
    TaskRegistry tasks;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(tasks.spawn("worker", [stopped](std::stop_token stop) {
        until_stopped(stop);
        ++*stopped;
      }));
    }
  }
  // Read without waiting: the registry's destructor has joined both threads by now.
  EXPECT_EQ(*stopped, 2);
}

TEST(RunGuarded, TurnsAnEscapingExceptionIntoAValue) {
  EXPECT_TRUE(run_guarded("quiet", [] {}));
  // The label given to run_guarded comes back as `task`, and the exception's text as `what`.
  const auto failed = run_guarded("loud", [] { throw std::logic_error("nope"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().task, "loud");
  EXPECT_EQ(failed.error().what, "nope");
}

}  // namespace
}  // namespace zarn::platform::runtime
