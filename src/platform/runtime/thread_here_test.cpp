/*
 * Each test builds a ThreadHere in an inner block, whose end joins it, and then judges what the
 * body left behind: a flag, a CPU list, or merely a process still running.
 */
#include "platform/runtime/thread_here.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zarn::platform::runtime {
namespace {

using namespace std::chrono_literals;

// Ascending order, so two lists compare with ==; a set of CPUs 3 and 0 gives {0, 3}.
std::vector<int> cpus_of(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Pid 0 means the calling thread, so inside a body this reads the new thread's CPUs.
std::vector<int> own_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return cpus_of(set);
}

// Restricts the calling thread to `cpus` for its scope.
class OnlyOn {
 public:
  explicit OnlyOn(const std::vector<int>& cpus) {
    CPU_ZERO(&before_);
    ::sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    EXPECT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
  }
  ~OnlyOn() { ::sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

TEST(ThreadHere, RunsTheBodyAndIsJoinedWhenDropped) {
  std::atomic<bool> done = false;
  {
    ThreadHere thread([&] {
      // Outlasts the constructor, so `done` is true below only if the destructor waited.
      std::this_thread::sleep_for(20ms);
      done = true;
    });
  }
  EXPECT_TRUE(done);
}

// Started on one CPU, the thread must not stay there: it takes its creator's CPUs, no more.
TEST(ThreadHere, TakesBackTheCpusOfItsCreator) {
  std::vector<int> allowed = own_cpus();
  ASSERT_FALSE(allowed.empty());
  // Two CPUs still tell a restored set from the single starting one; with one CPU both look alike.
  if (allowed.size() > 2) allowed.resize(2);
  const OnlyOn restricted(allowed);
  std::vector<int> seen;
  {
    ThreadHere thread([&] { seen = own_cpus(); });
  }
  EXPECT_EQ(seen, allowed);
  EXPECT_EQ(own_cpus(), allowed) << "the creator keeps its own CPUs";
}

TEST(ThreadHere, ABodyThatThrowsEndsOnlyItsThread) {
  {
    // An exception leaving the thread function would terminate the process before SUCCEED.
    ThreadHere thread([] { throw std::runtime_error("thrown"); });
  }
  SUCCEED();
}

}  // namespace
}  // namespace zarn::platform::runtime
