#pragma once

#include <pthread.h>

#include <functional>
#include <memory>

// A thread that starts on its creator's CPU at once: the creator gives way to it, and the thread
// then takes back the CPUs its creator may use. A new thread otherwise waits for an idle CPU to
// wake up for it, which on a virtual machine takes milliseconds: too long for work on the
// critical path of a start.
//
//   ThreadHere loader([] { load_the_library(); });   // the caller goes on a moment later
//   ...                                             // dropping `loader` joins it
namespace zarn::platform::runtime {

class ThreadHere {
 public:
  // Throws std::system_error when no thread can be made, as std::thread does.
  explicit ThreadHere(std::function<void()> body);
  ~ThreadHere();
  ThreadHere(const ThreadHere&) = delete;
  ThreadHere& operator=(const ThreadHere&) = delete;

 private:
  struct Start;
  static void* run(void* start);
  pthread_t thread_{};
  std::unique_ptr<Start> start_;  // shared with the thread until it is joined
};

}  // namespace zarn::platform::runtime
