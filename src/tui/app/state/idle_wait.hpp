#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/notify.hpp"

// Work the main loop waits for while no agent runs: a custom command's shell step, a compaction.
// It runs on a thread of its own, so that the loop goes on drawing the status line that names it
// and reading keys as they come, with the time they came; Esc asks the work to stop. Whatever
// touches the session is handed back and done on the loop's thread.
//
// Actions capture what they change; the session that owns the wait outlives it, and so do they.
//
//   begin_idle_wait(app, "Compacting with alice", [&app](std::stop_token stop, IdleWait& wait) {
//     wait.post([&app] { push_warning_notice(app.transcript, "…"); });
//     return IdleWait::Action([&app] { /* once the work has ended */ });
//   });
//   poll(app.idle_wait->fd()) … if (app.idle_wait->take()) app.idle_wait.reset();
namespace zarn::tui::app {

class IdleWait {
 public:
  using Action = std::function<void()>;
  // Returns what is done once it has ended (may be empty).
  using Work = std::function<Action(std::stop_token, IdleWait&)>;

  // Null when the wake-up cannot be made; the caller then does the work with run_here.
  static std::unique_ptr<IdleWait> start(std::string label, platform::runtime::MonoTime now, Work work);
  // Does the work on the calling thread, with no stop to ask for, then what it handed back.
  static void run_here(std::string label, platform::runtime::MonoTime now, const Work& work);

  IdleWait(const IdleWait&) = delete;
  IdleWait& operator=(const IdleWait&) = delete;
  // Asks the work to stop and waits for it; what it handed back is dropped.
  ~IdleWait();

  // Readable while something waits to be taken.
  int fd() const { return wake_ ? wake_->fd() : -1; }
  // Does what the work handed back so far, in order; true once the work has ended and its last
  // action is done too.
  bool take();

  void stop() { thread_.request_stop(); }
  bool stop_requested() const { return thread_.get_stop_token().stop_requested(); }
  std::string label() const;
  platform::runtime::MonoTime started_at() const { return started_at_; }

  // For the work, from its thread.
  void post(Action action);
  void set_label(std::string label);

 private:
  IdleWait(std::string label, platform::runtime::MonoTime now, std::optional<platform::runtime::Notify> wake)
      : label_(std::move(label)), started_at_(now), wake_(std::move(wake)) {}
  mutable std::mutex mutex_;
  std::string label_;
  std::deque<Action> posted_;
  Action finish_;
  bool ended_ = false;
  const platform::runtime::MonoTime started_at_;
  std::optional<platform::runtime::Notify> wake_;  // none when the work runs in place
  std::jthread thread_;  // last: it goes first
};

}  // namespace zarn::tui::app
