// Events per second through a Channel from producer threads to one consumer, the way agent runs
// feed a front end. Items per second in the output is the figure to watch.
#include <benchmark/benchmark.h>
#include <poll.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/channel.hpp"

namespace {

using zarn::platform::runtime::ChannelReceiver;
using zarn::platform::runtime::make_channel;
using zarn::platform::runtime::RecvError;

// Each round makes a new channel, starts the producers, drains the channel on the benchmark thread
// and checks that the count matches what was sent. The total is split evenly, so a producer count
// should divide 262,144: four producers send 65,536 items each. Starting and joining the threads
// falls inside the measured time, spread over the whole round.
constexpr int kEventsPerRound = 1 << 18;

template <class T>
T make_payload();
template <>
int make_payload<int>() {
  return 7;
}
template <>
std::string make_payload<std::string>() {
  // 32 characters exceed the inline buffer of the common standard libraries, so each item also
  // costs a heap allocation.
  return std::string(32, 'x');
}

template <class T>
std::size_t drain_blocking(ChannelReceiver<T>& rx) {
  std::size_t received = 0;
  // Tests the result, not the payload, and stops at the first error of any kind; the caller's
  // count shows whether items are missing.
  while (auto item = rx.recv()) {
    benchmark::DoNotOptimize(*item);
    ++received;
  }
  return received;
}

// The terminal loop's way: poll the receiver's fd, then drain until Empty.
template <class T>
std::size_t drain_polling(ChannelReceiver<T>& rx) {
  std::size_t received = 0;
  const int fd = *rx.pollable_fd();
  for (;;) {
    // Waits without a timeout. The return value is not needed: after an early wake-up try_recv
    // finds nothing and the outer loop polls again.
    pollfd entry{fd, POLLIN, 0};
    ::poll(&entry, 1, -1);
    for (;;) {
      auto item = rx.try_recv();
      if (!item) {
        if (item.error() == RecvError::Closed) return received;
        break;
      }
      benchmark::DoNotOptimize(*item);
      ++received;
    }
  }
}

template <class T, bool kPolling>
void channel_throughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  const int per_producer = kEventsPerRound / producers;
  for (auto _ : state) {
    auto [tx, rx] = make_channel<T>();
    // Declared after the channel ends, so the threads are joined before tx and rx are destroyed.
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([tx, per_producer]() mutable {
        for (int i = 0; i < per_producer; ++i) tx.send(make_payload<T>());
      });
    }
    // Every producer holds its own copy of the sender. Without giving up this one the channel
    // would stay open and the drain would never finish.
    tx.release();
    const auto received = kPolling ? drain_polling(rx) : drain_blocking(rx);
    if (received != static_cast<std::size_t>(per_producer) * producers) {
      state.SkipWithError("events lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * per_producer * producers);
}

// Arg is the number of producers. Real time is used because the producers' work is not in the
// benchmark thread's CPU time.
BENCHMARK(channel_throughput<int, false>)->Name("Channel/int/recv")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(channel_throughput<std::string, false>)
    ->Name("Channel/string32/recv")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime();
BENCHMARK(channel_throughput<int, true>)->Name("Channel/int/poll")->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(channel_throughput<std::string, true>)
    ->Name("Channel/string32/poll")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
