/*
 * Runs each task on its own jthread and learns of its end through a list of ids: run() executes
 * the body, reports a failure, then adds its id to `finished`. spawn() and size() use that list to
 * move ended threads out of tasks_, and shutdown() waits on it until its deadline. A jthread joins
 * when destroyed, so joining means letting a vector of threads go out of scope after the lock is
 * released.
 */
#include "platform/runtime/task_registry.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace zarn::platform::runtime {

// Co-owned by the registry and every task thread, because a detached task may still lock the mutex
// and add its id after the registry is gone.
struct TaskRegistry::Shared {
  std::mutex mutex;
  std::condition_variable task_ended;
  std::vector<std::uint64_t> finished;  // ids of ended tasks not yet joined
  FailureHandler on_failure;
};

namespace {

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Shows the task in debuggers and `top -H`; Linux keeps 15 bytes.
void name_thread(const std::string& name) {
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

TaskRegistry::TaskRegistry(FailureHandler on_failure) : shared_(std::make_shared<Shared>()) {
  shared_->on_failure = std::move(on_failure);
}

TaskRegistry::~TaskRegistry() {
  // Joined when the destructor returns, without the lock: a task needs that mutex to finish, so
  // joining under it would deadlock.
  std::vector<Entry> tasks;
  {
    std::lock_guard lock(shared_->mutex);
    shut_down_ = true;
    tasks.swap(tasks_);
  }
  // All stop requests first, so that the tasks wind down together rather than one by one.
  for (auto& task : tasks) task.thread.request_stop();
}

void TaskRegistry::run(std::stop_token stop, std::shared_ptr<Shared> shared, std::uint64_t id,
                       std::string name, Body body) {
  name_thread(name);
  const auto outcome = run_guarded(name, [&] { body(std::move(stop)); });
  // What the body owns is released before the task counts as ended.
  body = nullptr;
  if (!outcome) {
    [[maybe_unused]] const auto reported = run_guarded("failure handler", [&] {
      // Copied under the lock but called without it, so a slow handler does not hold up the other
      // tasks.
      FailureHandler handler;
      {
        std::lock_guard lock(shared->mutex);
        handler = shared->on_failure;
      }
      if (handler) handler(outcome.error());
    });
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->finished.push_back(id);
  }
  shared->task_ended.notify_all();
}

[[nodiscard]] std::expected<void, RuntimeError> TaskRegistry::spawn(std::string name, Body body) {
  std::vector<std::jthread> reaped;
  {
    std::lock_guard lock(shared_->mutex);
    if (shut_down_) {
      return std::unexpected(RuntimeError{"cannot start task '" + name + "': shutting down"});
    }
    reaped = take_finished_locked();
    const std::uint64_t id = next_id_++;
    try {
      // The thread may finish before its Entry is stored, but it cannot list its id until this
      // lock is released, so a listed id never precedes its entry.
      std::jthread thread(&TaskRegistry::run, shared_, id, name, std::move(body));
      tasks_.push_back(Entry{id, std::move(thread)});
    } catch (const std::system_error& error) {
      return std::unexpected(RuntimeError{"cannot start task '" + name + "': " + error.what()});
    }
  }
  // `reaped` joins here, outside the lock; those threads are past their last step already.
  return {};
}

std::size_t TaskRegistry::shutdown(MonoTime deadline) {
  std::vector<Entry> tasks;
  {
    std::lock_guard lock(shared_->mutex);
    shut_down_ = true;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.thread.request_stop();

  std::vector<std::jthread> ended;
  std::size_t stuck = 0;
  {
    std::unique_lock lock(shared_->mutex);
    auto& finished = shared_->finished;
    // With no tasks the condition holds at once. After a timeout the lock is held again, so a task
    // whose id is not listed by then counts as stuck, even if it is about to end.
    shared_->task_ended.wait_until(lock, deadline, [&] {
      return std::all_of(tasks.begin(), tasks.end(),
                         [&](const Entry& task) { return contains(finished, task.id); });
    });
    for (auto& task : tasks) {
      if (contains(finished, task.id)) {
        ended.push_back(std::move(task.thread));
      } else {
        // Without the detach, destroying the jthread would block until the task ends.
        task.thread.detach();
        ++stuck;
      }
    }
    finished.clear();
  }
  return stuck;
}

std::size_t TaskRegistry::size() {
  // Declared before the lock, so it is destroyed, and joins, after the unlock.
  std::vector<std::jthread> reaped;
  std::lock_guard lock(shared_->mutex);
  reaped = take_finished_locked();
  return tasks_.size();
}

// The caller holds the mutex and must let the returned threads join after releasing it.
std::vector<std::jthread> TaskRegistry::take_finished_locked() {
  std::vector<std::jthread> reaped;
  auto& finished = shared_->finished;
  // Going backwards means the entry moved in from the back was already checked. With tasks 0, 1, 2
  // and 1 finished, entry 2 moves to index 1 and the list becomes 0, 2.
  for (std::size_t i = tasks_.size(); i-- > 0;) {
    if (!contains(finished, tasks_[i].id)) continue;
    reaped.push_back(std::move(tasks_[i].thread));
    if (i + 1 != tasks_.size()) tasks_[i] = std::move(tasks_.back());
    tasks_.pop_back();
  }
  // Ids left without an entry belong to detached tasks and can be dropped.
  finished.clear();
  return reaped;
}

}  // namespace zarn::platform::runtime
