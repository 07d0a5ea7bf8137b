#include "platform/terminal/frame_scheduler.hpp"

#include <algorithm>

namespace zarn::platform::terminal {

namespace rt = platform::runtime;

MonoTime FrameScheduler::earliest_frame(MonoTime at) const {
  return last_frame_ ? std::max(at, *last_frame_ + kMinFrameInterval) : at;
}

void FrameScheduler::request(MonoTime at) {
  const MonoTime due = earliest_frame(at);
  if (!deadline_) {
    deadline_ = due;
  } else if (due < *deadline_) {
    // The frame brought forward does not meet the request it was armed for.
    later_.insert(*deadline_);
    deadline_ = due;
  } else if (due > *deadline_) {
    later_.insert(at);
  }
}

bool FrameScheduler::release_if_due(MonoTime now) {
  if (!deadline_ || now < *deadline_) return false;
  deadline_.reset();
  last_frame_ = now;
  later_.erase(later_.begin(), later_.upper_bound(now));
  if (!later_.empty()) {
    deadline_ = earliest_frame(*later_.begin());
    later_.erase(later_.begin());
  }
  return true;
}

namespace detail {

void FrameWake::wake() {
  std::lock_guard lock(mutex_);
  current_.request_stop();
}

std::stop_token FrameWake::arm() {
  std::lock_guard lock(mutex_);
  current_ = std::stop_source{};
  return current_.get_token();
}

}  // namespace detail

FrameRequester& FrameRequester::operator=(FrameRequester other) noexcept {
  // The old link dies with `other`, waking the scheduler if it was the last one.
  std::swap(sender_, other.sender_);
  std::swap(wake_, other.wake_);
  std::swap(clock_, other.clock_);
  return *this;
}

FrameRequester::~FrameRequester() {
  // The scheduler may be asleep on its clock rather than on the channel: wake it so that it
  // sees the end once the last requester is gone.
  sender_.release();
  if (wake_) wake_->wake();
}

void FrameRequester::schedule_frame() {
  if (clock_) schedule_frame_at(clock_->now_monotonic());
}

void FrameRequester::schedule_frame_at(MonoTime at) {
  if (sender_.send(at) && wake_) wake_->wake();
}

std::pair<FrameRequester, FrameRequests> make_frame_channel(const rt::Clock& clock) {
  auto [sender, receiver] = rt::make_channel<MonoTime>();
  auto wake = std::make_shared<detail::FrameWake>();
  return {FrameRequester(std::move(sender), wake, clock), FrameRequests(std::move(receiver), wake)};
}

void run_frame_scheduler(FrameRequests requests, std::shared_ptr<rt::Notify> draw,
                         const rt::Clock& clock, std::stop_token stop) {
  if (!requests.wake_) return;
  auto& wake = *requests.wake_;
  auto& receiver = requests.receiver_;
  std::stop_callback on_stop(stop, [&wake] { wake.wake(); });
  // Long enough to mean "until woken", short enough not to overflow any clock.
  constexpr std::chrono::nanoseconds kIdle = std::chrono::hours{24};

  FrameScheduler scheduler;
  for (;;) {
    // Armed before the channel is drained, so a request sent after the drain cuts the sleep.
    const std::stop_token woken = wake.arm();
    if (stop.stop_requested()) return;
    // Requests that are already queued join the frame about to be released: they can only bring
    // it forward, so taking them first never delays a frame.
    for (;;) {
      auto next = receiver.try_recv();
      if (next) {
        scheduler.request(*next);
      } else if (next.error() == rt::RecvError::Closed) {
        return;
      } else {
        break;
      }
    }
    const MonoTime now = clock.now_monotonic();
    if (scheduler.release_if_due(now)) {
      if (draw) draw->notify();
      continue;
    }
    const auto deadline = scheduler.deadline();
    clock.sleep_until(deadline ? *deadline : rt::deadline_after(now, kIdle), woken);
  }
}

}  // namespace zarn::platform::terminal
