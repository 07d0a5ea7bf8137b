/*
 * Runs a piece of work on its own thread and hands its actions to the thread that calls take().
 * The queue, the label and the end of the work are shared under one mutex, and a notification
 * after each change wakes the poller. run_here follows the same path without thread or
 * notification.
 */
#include "tui/app/state/idle_wait.hpp"

#include <utility>

namespace zarn::tui::app {

std::unique_ptr<IdleWait> IdleWait::start(std::string label, platform::runtime::MonoTime now, Work work) {
  auto wake = platform::runtime::Notify::create();
  if (!wake) return nullptr;
  std::unique_ptr<IdleWait> wait(new IdleWait(std::move(label), now, std::move(*wake)));
  wait->thread_ = std::jthread([self = wait.get(), work = std::move(work)](std::stop_token stop) {
    Action finish = work(std::move(stop), *self);
    {
      std::lock_guard lock(self->mutex_);
      self->finish_ = std::move(finish);
      self->ended_ = true;
    }
    self->wake_->notify();
  });
  return wait;
}

void IdleWait::run_here(std::string label, platform::runtime::MonoTime now, const Work& work) {
  IdleWait here(std::move(label), now, std::nullopt);
  here.finish_ = work(std::stop_token{}, here);
  here.ended_ = true;
  (void)here.take();
}

IdleWait::~IdleWait() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool IdleWait::take() {
  // Cleared before the queue is read: an action posted after this raises the wake-up again, so
  // none is left waiting unseen.
  if (wake_) wake_->consume();
  while (true) {
    Action next;
    bool ended = false;
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) {
        next = std::move(posted_.front());
        posted_.pop_front();
      } else {
        ended = ended_;
      }
    }
    if (!next) {
      if (!ended) return false;
      break;
    }
    // Run with the mutex released, so the work can go on posting and an action may itself call
    // label() or post().
    next();
  }
  if (thread_.joinable()) thread_.join();
  if (finish_) std::exchange(finish_, nullptr)();
  return true;
}

std::string IdleWait::label() const {
  std::lock_guard lock(mutex_);
  return label_;
}

void IdleWait::post(Action action) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(action));
  }
  if (wake_) wake_->notify();
}

void IdleWait::set_label(std::string label) {
  {
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
  }
  if (wake_) wake_->notify();  // the status line names it from the next frame on
}

}  // namespace zarn::tui::app
