/*
 * Takes one-shot pairs through the ways an exchange can end: answered, given up by the sender, or
 * closed by the receiver. Cross-thread tests move one end into the other thread; the others stay
 * on one thread, so the outcome of each step is fixed. DroppedSender repeats the given-up case for
 * three ways of waiting, and shared_ptr answers watched through a weak_ptr show when a value is
 * destroyed.
 */
#include "platform/runtime/oneshot.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

// Limit for the waiter thread to finish, far above what a passing run needs.
constexpr auto kBound = 10s;

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(OneShot, DeliversOneAnswerAcrossThreads) {
  auto [tx, rx] = make_oneshot<std::string>();
  std::jthread answerer([tx = std::move(tx)]() mutable { tx.send("approve"); });
  EXPECT_EQ(rx.recv(), "approve");
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Closed)) << "the answer was taken";
}

TEST(OneShot, NonBlockingAndTimedReceivesTellWaitingFromDone) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_FALSE(tx.is_closed());
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Empty));
  EXPECT_EQ(rx.recv_for(10ms), std::unexpected(RecvError::TimedOut));
  EXPECT_TRUE(tx.send(7));
  EXPECT_FALSE(tx.send(8)) << "a one-shot sender is spent by its first send";
  // The answer is already stored, so the wait succeeds although its deadline is now.
  EXPECT_EQ(rx.recv_for(0ms), 7);
  // The sender stays marked as done after the value is taken, so recv() returns at once instead of
  // blocking.
  EXPECT_EQ(rx.recv(), std::nullopt);
}

enum class Waiting { Recv, RecvFor, PollThenTry };

// One way of waiting, with the name that ends up in the generated test name.
struct DropCase {
  const char* name;
  Waiting waiting;
};

class DroppedSender : public testing::TestWithParam<DropCase> {};

// A sender going away unanswered on another thread wakes the waiting side with "no answer".
TEST_P(DroppedSender, ReadsNoAnswer) {
  auto [tx, rx] = make_oneshot<int>();
  auto waiter = std::async(std::launch::async, [rx = std::move(rx)]() mutable -> bool {
    switch (GetParam().waiting) {
      case Waiting::Recv:
        return rx.recv() == std::nullopt;
      case Waiting::RecvFor:
        // One hour is far beyond kBound, so the test passes only if the sender's release ends this
        // wait.
        return rx.recv_for(1h) == std::unexpected(RecvError::Closed);
      case Waiting::PollThenTry: {
        // pollable_fd() checks under the state's mutex whether the sender is done, so a release
        // that came first still makes the fd readable.
        pollfd entry{*rx.pollable_fd(), POLLIN, 0};
        if (::poll(&entry, 1, 10'000) != 1) return false;
        return rx.try_recv() == std::unexpected(RecvError::Closed);
      }
    }
    return false;
  });
  // Nothing orders this thread against the waiter: the release may come before the wait starts or
  // during it, and both must read as "no answer".
  std::jthread dropper([tx = std::move(tx)]() mutable { tx.release(); });
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

INSTANTIATE_TEST_SUITE_P(Runtime, DroppedSender,
                         testing::Values(DropCase{"Recv", Waiting::Recv},
                                         DropCase{"RecvFor", Waiting::RecvFor},
                                         DropCase{"PollThenTry", Waiting::PollThenTry}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OneShot, SendAfterTheReceiverIsGoneFailsAndDestroysTheValue) {
  auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
  rx.close();
  EXPECT_TRUE(tx.is_closed());
  auto value = std::make_shared<int>(1);
  // The weak_ptr does not keep the value alive, so it expires as soon as send() has dropped the
  // last owner.
  std::weak_ptr<int> watch = value;
  EXPECT_FALSE(tx.send(std::move(value)));
  EXPECT_TRUE(watch.expired());
}

TEST(OneShot, DroppingTheReceiverDestroysAnUntakenAnswer) {
  auto [tx, rx] = make_oneshot<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  // send() also gives up the sender's hold on the shared state, which leaves the receiver as the
  // only owner of the untaken answer.
  tx.send(std::move(value));
  { auto gone = std::move(rx); }
  EXPECT_TRUE(watch.expired());
}

TEST(OneShot, PollableFdTurnsReadableWhenTheAnswerArrives) {
  auto [tx, rx] = make_oneshot<int>();
  const int fd = *rx.pollable_fd();
  EXPECT_FALSE(readable(fd));
  tx.send(3);
  // No waiting is needed: send() writes to the eventfd before it returns.
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(rx.try_recv(), 3);

  auto [late_tx, late_rx] = make_oneshot<int>();
  late_tx.release();
  EXPECT_TRUE(readable(*late_rx.pollable_fd())) << "enabled after the end: starts readable";
}

}  // namespace
}  // namespace zarn::platform::runtime
