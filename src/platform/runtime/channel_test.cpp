#include "platform/runtime/channel.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/oneshot.hpp"

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s;  // generous: nothing here should take more than a few ms

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// An item whose destruction the test can observe through a weak_ptr.
struct Tracked {
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch() const { return alive; }
};

TEST(Channel, EndsOnlyAfterTheLastSenderCopyWithEveryItemDeliveredFirst) {
  auto [tx, rx] = make_channel<int>();
  ChannelSender<int> copy = tx;
  ChannelSender<int> moved = std::move(copy);  // a move hands the sender on, it adds none
  ChannelSender<int> assigned;
  assigned = tx;

  EXPECT_TRUE(tx.send(1));
  tx.release();
  EXPECT_TRUE(moved.send(2));
  moved = ChannelSender<int>{};
  EXPECT_FALSE(copy.send(99));

  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Empty));  // `assigned` is still there

  EXPECT_TRUE(assigned.send(3));
  { auto last = std::move(assigned); }
  EXPECT_EQ(rx.recv(), 3);
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Closed));
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1s), std::unexpected(RecvError::Closed));
}

TEST(Channel, BlockedReceiverSeesTheEndWhenSenderThreadsFinish) {
  constexpr int kSenders = 8;
  auto [tx, rx] = make_channel<int>();
  auto consumer = std::async(std::launch::async, [rx = std::move(rx)]() mutable {
    std::vector<int> got;
    while (auto item = rx.recv()) got.push_back(*item);
    return got;
  });
  std::vector<std::jthread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([tx, i]() mutable { tx.send(i); });
  }
  tx.release();
  senders.clear();

  ASSERT_EQ(consumer.wait_for(kBound), std::future_status::ready) << "the end never arrived";
  auto got = consumer.get();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Channel, ReceivesTellNothingYetFromTimedOutFromTheEnd) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_EQ(rx.try_recv(), std::unexpected(RecvError::Empty));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(20ms), std::unexpected(RecvError::TimedOut));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() - 1s),
            std::unexpected(RecvError::TimedOut));

  tx.send("late");
  EXPECT_EQ(rx.recv_for(0ms), "late");
  tx.release();
  EXPECT_EQ(rx.recv_for(1h), std::unexpected(RecvError::Closed));

  ChannelReceiver<std::string> empty;
  EXPECT_EQ(empty.try_recv(), std::unexpected(RecvError::Closed));
  EXPECT_EQ(empty.recv(), std::nullopt);
}

TEST(Channel, SendAfterTheReceiverIsGoneFailsAndDestroysTheValue) {
  auto [tx, rx] = make_channel<Tracked>();
  EXPECT_FALSE(tx.is_closed());
  rx.close();
  EXPECT_TRUE(tx.is_closed());

  Tracked item;
  const auto watch = item.watch();
  EXPECT_FALSE(tx.send(std::move(item)));
  EXPECT_TRUE(watch.expired());

  ChannelSender<Tracked> empty;
  EXPECT_FALSE(empty.send(Tracked{}));
  EXPECT_TRUE(empty.is_closed());
}

// A bounded channel holds up a send of weight while what is queued weighs the bound or more:
// until the receiver takes the queue (the whole batch), or is gone, when the send fails. Items of
// no weight, and the first over the bound, go at once; every item arrives in order.
TEST(Channel, ABoundHoldsUpWeighedSendsUntilTheReceiverTakesTheQueueOrIsGone) {
  auto [tx, rx] = make_channel<std::string>({.most = 10, .weigh = +[](const std::string& text) { return text.size(); }});
  ASSERT_TRUE(tx.send(std::string(9, 'a')));
  ASSERT_TRUE(tx.send("bc"));  // 9 queued: under the bound, though this takes it over
  ASSERT_TRUE(tx.send(""));    // weighs nothing
  auto held = std::async(std::launch::async, [&, &tx = tx] { return tx.send("d"); });
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout) << "went past the bound";
  ASSERT_EQ(rx.try_recv().value(), std::string(9, 'a'));
  ASSERT_EQ(held.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(held.get());
  EXPECT_EQ(rx.try_recv().value(), "bc");
  EXPECT_EQ(rx.try_recv().value(), "");
  EXPECT_EQ(rx.try_recv().value(), "d");

  ASSERT_TRUE(tx.send(std::string(10, 'e')));
  auto abandoned = std::async(std::launch::async, [&, &tx = tx] { return tx.send("f"); });
  EXPECT_EQ(abandoned.wait_for(50ms), std::future_status::timeout) << "went past the bound";
  rx.close();
  ASSERT_EQ(abandoned.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(abandoned.get());
}

TEST(Channel, DroppingTheReceiverDestroysEveryQueuedItemAtOnce) {
  auto [tx, rx] = make_channel<Tracked>();
  std::vector<std::weak_ptr<int>> watches;
  for (int i = 0; i < 3; ++i) {
    Tracked item;
    watches.push_back(item.watch());
    tx.send(std::move(item));
  }
  // Taking one moves the rest of the batch to the receiver's side; send more to the shared side.
  const auto taken = rx.try_recv();
  ASSERT_TRUE(taken.has_value());
  for (int i = 0; i < 2; ++i) {
    Tracked item;
    watches.push_back(item.watch());
    tx.send(std::move(item));
  }

  { auto gone = std::move(rx); }
  EXPECT_FALSE(watches[0].expired());  // the test still holds the item it took
  for (std::size_t i = 1; i < watches.size(); ++i) EXPECT_TRUE(watches[i].expired()) << i;
  EXPECT_FALSE(tx.send(Tracked{}));
}

// The approval case: the agent thread queues a request carrying a one-shot answer channel and
// blocks for the answer; the front end abandons the run by dropping its receiver.
struct ApprovalRequest {
  std::string tool;
  OneShotSender<bool> answer;
};

struct AbandonCase {
  const char* name;
  bool request_already_in_receivers_batch;
};

class ApprovalAbandon : public testing::TestWithParam<AbandonCase> {};

TEST_P(ApprovalAbandon, WaitingAgentReadsNoAnswerWhenTheReceiverIsDropped) {
  auto [events_tx, events_rx] = make_channel<ApprovalRequest>();
  const int fd = *events_rx.pollable_fd();
  auto [asked_tx, asked_rx] = make_oneshot<bool>();  // the agent is about to block in recv

  auto agent = std::async(std::launch::async, [tx = std::move(events_tx),
                                               asked = std::move(asked_tx)]() mutable {
    auto [answer_tx, answer_rx] = make_oneshot<bool>();
    tx.send(ApprovalRequest{"earlier event", {}});
    tx.send(ApprovalRequest{"shell", std::move(answer_tx)});
    asked.send(true);
    return answer_rx.recv_for(kBound);  // bounded, so that a failure cannot hang the test
  });

  ASSERT_EQ(asked_rx.recv_for(kBound), true);
  ASSERT_TRUE(readable(fd));
  if (GetParam().request_already_in_receivers_batch) {
    ASSERT_EQ(events_rx.try_recv()->tool, "earlier event");
  }
  const auto dropped_at = std::chrono::steady_clock::now();
  events_rx = ChannelReceiver<ApprovalRequest>{};

  ASSERT_EQ(agent.wait_for(kBound), std::future_status::ready) << "the agent is still waiting";
  EXPECT_LT(std::chrono::steady_clock::now() - dropped_at, 2s);
  EXPECT_EQ(agent.get(), std::unexpected(RecvError::Closed)) << "closed is \"no answer\"";
}

INSTANTIATE_TEST_SUITE_P(Runtime, ApprovalAbandon,
                         testing::Values(AbandonCase{"QueuedOnly", false},
                                         AbandonCase{"InReceiversBatch", true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Channel, PollableFdIsReadableExactlyWhileAnItemOrTheEndWaits) {
  auto [tx, rx] = make_channel<int>();
  tx.send(1);
  tx.send(2);
  const int fd = *rx.pollable_fd();  // enabled after the sends: must start readable
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_TRUE(readable(fd));
  tx.send(3);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_TRUE(readable(fd)) << "3 is queued";
  EXPECT_EQ(rx.try_recv(), 3);
  EXPECT_FALSE(readable(fd)) << "nothing is left";

  tx.send(4);
  EXPECT_TRUE(readable(fd));
  EXPECT_EQ(rx.recv(), 4);
  EXPECT_FALSE(readable(fd));

  auto moved = std::move(rx);  // the fd travels with the receiver
  tx.release();
  EXPECT_TRUE(readable(fd)) << "the end must wake the loop";
  EXPECT_EQ(moved.try_recv(), std::unexpected(RecvError::Closed));
  EXPECT_TRUE(readable(fd));
}

enum class Consumer { Recv, RecvFor, PollLoop };

struct StressCase {
  const char* name;
  Consumer consumer;
};

class ChannelStress : public testing::TestWithParam<StressCase> {};

// Every item arrives exactly once and in each producer's order, whichever way the receiver
// waits; the poll loop fails on a lost wake-up instead of hanging.
TEST_P(ChannelStress, ManyProducersManyItems) {
  constexpr int kProducers = 6;
  constexpr int kItems = 20'000;
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  std::vector<int> next(kProducers, 0);
  bool out_of_order = false;
  auto record = [&](std::pair<int, int> item) {
    if (item.second != next[item.first]) out_of_order = true;
    next[item.first] = item.second + 1;
  };

  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([tx, p]() mutable {
      for (int i = 0; i < kItems; ++i) tx.send({p, i});
    });
  }
  tx.release();

  switch (GetParam().consumer) {
    case Consumer::Recv:
      while (auto item = rx.recv()) record(*item);
      break;
    case Consumer::RecvFor:
      for (;;) {
        auto item = rx.recv_for(1ms);
        if (item) record(*item);
        else if (item.error() == RecvError::Closed) break;
      }
      break;
    case Consumer::PollLoop: {
      const int fd = *rx.pollable_fd();
      for (bool open = true; open;) {
        pollfd entry{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 10'000), 1) << "lost wake-up";
        for (;;) {
          auto item = rx.try_recv();
          if (item) {
            record(*item);
            continue;
          }
          open = item.error() != RecvError::Closed;
          break;
        }
      }
      break;
    }
  }

  EXPECT_FALSE(out_of_order);
  EXPECT_EQ(next, std::vector<int>(kProducers, kItems));
}

INSTANTIATE_TEST_SUITE_P(Runtime, ChannelStress,
                         testing::Values(StressCase{"Recv", Consumer::Recv},
                                         StressCase{"RecvFor", Consumer::RecvFor},
                                         StressCase{"PollLoop", Consumer::PollLoop}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Channel, AnItemMayCarryASenderOfItsOwnChannel) {
  // Dropping the receiver destroys the item, whose sender then locks the same channel.
  struct Node {
    ChannelSender<Node> back;
  };
  auto [tx, rx] = make_channel<Node>();
  tx.send(Node{tx});
  tx.release();
  rx.close();
  SUCCEED();
}

}  // namespace
}  // namespace zarn::platform::runtime
