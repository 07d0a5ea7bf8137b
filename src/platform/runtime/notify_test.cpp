/*
 * Checks a Notify from two sides: through its fd with poll(), as an event loop sees it, and
 * through its own waits. The tests with a second thread do not fix whether the permit is set
 * before or after that thread starts to wait, and must pass in either order.
 */
#include "platform/runtime/notify.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <thread>

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

// Upper limit for waits that should end almost at once; a passing run does not use it up.
constexpr auto kBound = 10s;

Notify make_notify() {
  auto created = Notify::create();
  EXPECT_TRUE(created.has_value()) << created.error().message();
  return std::move(*created);
}

// The zero timeout makes poll() report the present state without waiting.
bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(Notify, SeveralNotifiesCollapseIntoOnePermit) {
  auto notify = make_notify();
  EXPECT_FALSE(readable(notify.fd()));
  EXPECT_FALSE(notify.consume());
  notify.notify();
  notify.notify();
  notify.notify();
  EXPECT_TRUE(readable(notify.fd()));
  EXPECT_TRUE(notify.consume());
  EXPECT_FALSE(readable(notify.fd()));
  EXPECT_FALSE(notify.consume());
  EXPECT_FALSE(notify.wait_for(0ms));
}

TEST(Notify, WakesAPollOnAnotherThread) {
  auto notify = make_notify();
  // The lambda copies just the fd number, so the Notify stays with the test. poll() does not read
  // the counter, which leaves the permit for consume() at the end.
  auto poller = std::async(std::launch::async, [fd = notify.fd()] {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 10'000) == 1 && (entry.revents & POLLIN) != 0;
  });
  notify.notify();
  ASSERT_EQ(poller.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(poller.get());
  EXPECT_TRUE(notify.consume());
}

TEST(Notify, BlockingWaitsTakeThePermitOrTimeOut) {
  auto notify = make_notify();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(notify.wait_for(20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);

  auto waiter = std::async(std::launch::async, [&] {
    notify.wait();
    return notify.consume();  // wait() took the permit
  });
  notify.notify();
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(waiter.get());
}

TEST(Notify, MovingHandsTheFdOver) {
  auto first = make_notify();
  const int fd = first.fd();
  Notify second = std::move(first);
  EXPECT_EQ(first.fd(), -1);
  EXPECT_EQ(second.fd(), fd);
  second.notify();
  // A zero timeout is enough because the permit was set before the call.
  EXPECT_TRUE(second.wait_for(0ms));
}

}  // namespace
}  // namespace zarn::platform::runtime
