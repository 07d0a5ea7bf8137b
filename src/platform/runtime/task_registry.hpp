#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/guarded.hpp"

namespace zarn::platform::runtime {

// Threads that run on their own until the program shuts down.
//
//   TaskRegistry tasks;
//   tasks.spawn("update check", [](std::stop_token stop) { ... check stop ... });
//   ...
//   std::size_t stuck = tasks.shutdown(deadline_after(2s));   // stuck ones are detached
//
// A task's exception ends that task only and goes to the failure handler (default: one line on
// stderr). Finished tasks are joined and forgotten at the next spawn(), so many short tasks do
// not pile up. Destroying the registry without shutdown() requests stop and joins every task,
// however long that takes.
class TaskRegistry {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // `on_failure` is called on the failing task's thread; it may run after shutdown() for a
  // detached task, so it must not refer to anything that dies with the registry's owner.
  explicit TaskRegistry(FailureHandler on_failure = report_to_stderr);
  TaskRegistry(const TaskRegistry&) = delete;
  TaskRegistry& operator=(const TaskRegistry&) = delete;
  ~TaskRegistry();

  // Refused once shutdown() began, or when no thread can be started.
  [[nodiscard]] std::expected<void, RuntimeError> spawn(std::string name, Body body);

  // Requests stop on every task, joins those that end by `deadline` and detaches the others;
  // returns how many did not end. Later spawns are refused.
  std::size_t shutdown(MonoTime deadline);

  // Tasks not known to have ended yet (finished ones are reaped first).
  std::size_t size();

 private:
  struct Shared;
  struct Entry {
    std::uint64_t id;
    std::jthread thread;
  };

  static void run(std::stop_token stop, std::shared_ptr<Shared> shared, std::uint64_t id,
                  std::string name, Body body);
  std::vector<std::jthread> take_finished_locked();

  std::shared_ptr<Shared> shared_;
  std::vector<Entry> tasks_;  // guarded by shared_->mutex
  std::uint64_t next_id_ = 0;
  bool shut_down_ = false;
};

}  // namespace zarn::platform::runtime
