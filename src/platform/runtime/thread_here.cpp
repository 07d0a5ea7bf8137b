#include "platform/runtime/thread_here.hpp"

#include <sched.h>

#include <system_error>
#include <utility>

namespace zarn::platform::runtime {

struct ThreadHere::Start {
  std::function<void()> body;
  cpu_set_t allowed{};  // the creator's CPUs, taken back once the thread runs
  bool pinned = false;
};

void* ThreadHere::run(void* argument) {
  auto* start = static_cast<Start*>(argument);
  if (start->pinned) ::sched_setaffinity(0, sizeof start->allowed, &start->allowed);
  try {
    start->body();
  } catch (...) {
    // A body is to catch what it throws itself, as every thread body of the program does.
  }
  return nullptr;
}

ThreadHere::ThreadHere(std::function<void()> body) : start_(std::make_unique<Start>(Start{.body = std::move(body)})) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  cpu_set_t here;
  CPU_ZERO(&here);
  const int cpu = ::sched_getcpu();
  if (cpu >= 0 && cpu < CPU_SETSIZE && ::sched_getaffinity(0, sizeof start_->allowed, &start_->allowed) == 0) {
    CPU_SET(cpu, &here);
    start_->pinned = ::pthread_attr_setaffinity_np(&attributes, sizeof here, &here) == 0;
  }
  const int made = ::pthread_create(&thread_, &attributes, run, start_.get());
  ::pthread_attr_destroy(&attributes);
  if (made != 0) {
    throw std::system_error(made, std::generic_category(), "pthread_create");
  }
  if (start_->pinned) ::sched_yield();
}

ThreadHere::~ThreadHere() { ::pthread_join(thread_, nullptr); }

}  // namespace zarn::platform::runtime
