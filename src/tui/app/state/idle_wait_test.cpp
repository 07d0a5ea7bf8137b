#include "tui/app/state/idle_wait.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::tui::app {
namespace {

using platform::runtime::MonoTime;

// What the actions did, and on which thread.
struct Log {
  std::vector<std::string> done;
  std::vector<std::thread::id> threads;

  IdleWait::Action note(std::string what) {
    return [this, what = std::move(what)] {
      done.push_back(what);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

// Takes as the main loop does, until the wait has ended; a wait that gives nothing for 10 s fails.
void take_until_ended(IdleWait& wait) {
  while (true) {
    pollfd ready{wait.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the idle wait gave nothing for 10 s";
    if (wait.take()) return;
  }
}

// Everything the work hands back runs on the taking thread, in the order it was posted, and
// what it returned runs last; a label it sets is the one shown from then on.
TEST(IdleWait, HandsBackItsActionsInOrderToTheTakingThread) {
  Log log;
  auto wait = IdleWait::start("first", MonoTime{}, [&log](std::stop_token, IdleWait& self) {
    self.post(log.note("one"));
    self.set_label("second");
    self.post(log.note("two"));
    return log.note("end");
  });
  ASSERT_NE(wait, nullptr);
  take_until_ended(*wait);
  EXPECT_EQ(log.done, (std::vector<std::string>{"one", "two", "end"}));
  for (const std::thread::id& thread : log.threads) EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(wait->label(), "second");
}

// A take while the work still runs does what came so far and says the wait goes on; the end
// comes with a later take.
TEST(IdleWait, ATakeBeforeTheEndDoesWhatCameAndWaitsOn) {
  Log log;
  std::promise<void> go_on;
  auto wait = IdleWait::start("", MonoTime{}, [&log, going = go_on.get_future().share()](std::stop_token, IdleWait& self) {
    self.post(log.note("early"));
    going.wait();
    return log.note("end");
  });
  ASSERT_NE(wait, nullptr);
  pollfd ready{wait->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
  EXPECT_FALSE(wait->take());
  EXPECT_EQ(log.done, std::vector<std::string>{"early"});
  go_on.set_value();
  take_until_ended(*wait);
  EXPECT_EQ(log.done, (std::vector<std::string>{"early", "end"}));
}

// Ending the wait (the session going) asks the work to stop, waits for it and drops what it
// handed back; nothing of it runs afterwards.
TEST(IdleWait, EndingItStopsTheWorkAndDropsWhatItHandedBack) {
  Log log;
  std::atomic<bool> saw_stop = false;
  std::promise<void> started;
  auto wait = IdleWait::start("", MonoTime{}, [&](std::stop_token stop, IdleWait& self) {
    self.post(log.note("posted"));
    started.set_value();
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    saw_stop = stop.stop_requested();
    return log.note("end");
  });
  ASSERT_NE(wait, nullptr);
  started.get_future().wait();
  wait.reset();
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(log.done.empty());
}

// Without a thread the work runs where it is called, cannot be stopped, and all it handed back
// is done before run_here returns.
TEST(IdleWait, RunHereDoesTheWorkAndItsActionsBeforeReturning) {
  Log log;
  bool stoppable = true;
  IdleWait::run_here("", MonoTime{}, [&](std::stop_token stop, IdleWait& self) {
    stoppable = stop.stop_possible();
    self.post(log.note("one"));
    self.set_label("two");
    self.post(log.note("two"));
    return log.note("end");
  });
  EXPECT_FALSE(stoppable);
  EXPECT_EQ(log.done, (std::vector<std::string>{"one", "two", "end"}));
  for (const std::thread::id& thread : log.threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace zarn::tui::app
