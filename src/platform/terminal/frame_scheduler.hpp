#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/notify.hpp"

// Redraw requests from anywhere in the session, turned into at most one frame per
// kMinFrameInterval on a Notify that the main loop polls.
//
//   auto draw = std::make_shared<Notify>(std::move(*Notify::create()));
//   auto [requester, requests] = make_frame_channel(clock);
//   tasks.spawn("frame scheduler", [rx = std::move(requests), draw, &clock](auto stop) mutable {
//     run_frame_scheduler(std::move(rx), draw, clock, stop);
//   });
//   requester.schedule_frame();                  // from any handler; never blocks
//   main loop: pollfd{draw->fd(), POLLIN}; on POLLIN: draw->consume(); draw one frame
namespace zarn::platform::terminal {

using platform::runtime::MonoTime;

// 120 frames per second.
inline constexpr std::chrono::nanoseconds kMinFrameInterval{8'333'334};

// The merge rule on its own, without threads: a request is met by the first frame released at
// or after its instant, an earlier request brings the next frame forward, a later one gets a frame
// of its own (a notice that expires in a second must be redrawn then), and no frame comes sooner
// than kMinFrameInterval after the previous one.
class FrameScheduler {
 public:
  void request(MonoTime at);
  // The instant the next frame is due; nullopt while no request is pending.
  std::optional<MonoTime> deadline() const { return deadline_; }
  // Releases the next frame when it is due at `now`, stamping `now` as the last frame; every
  // request up to `now` is met by it.
  bool release_if_due(MonoTime now);

 private:
  MonoTime earliest_frame(MonoTime at) const;

  std::optional<MonoTime> last_frame_;
  std::optional<MonoTime> deadline_;
  // Requests later than the deadline, each still owed a frame; few (a handful of timers).
  std::set<MonoTime> later_;
};

namespace detail {
// Lets a request cut the scheduler's current sleep short on any clock, the manual one included.
class FrameWake {
 public:
  void wake();
  std::stop_token arm();

 private:
  std::mutex mutex_;
  std::stop_source current_;
};
}  // namespace detail

class FrameRequests;

// The sending side; cheap to copy. Requests to an ended scheduler are dropped.
class FrameRequester {
 public:
  // Detached: every request goes nowhere.
  FrameRequester() = default;
  FrameRequester(const FrameRequester&) = default;
  FrameRequester(FrameRequester&&) noexcept = default;
  FrameRequester& operator=(FrameRequester other) noexcept;
  ~FrameRequester();

  void schedule_frame();
  void schedule_frame_at(MonoTime at);

 private:
  friend std::pair<FrameRequester, FrameRequests> make_frame_channel(
      const platform::runtime::Clock& clock);
  FrameRequester(platform::runtime::ChannelSender<MonoTime> sender,
                 std::shared_ptr<detail::FrameWake> wake, const platform::runtime::Clock& clock)
      : sender_(std::move(sender)), wake_(std::move(wake)), clock_(&clock) {}

  platform::runtime::ChannelSender<MonoTime> sender_;
  std::shared_ptr<detail::FrameWake> wake_;
  const platform::runtime::Clock* clock_ = nullptr;
};

// The receiving side, handed to run_frame_scheduler.
class FrameRequests {
 public:
  FrameRequests() = default;

 private:
  friend std::pair<FrameRequester, FrameRequests> make_frame_channel(
      const platform::runtime::Clock& clock);
  friend void run_frame_scheduler(FrameRequests requests,
                                  std::shared_ptr<platform::runtime::Notify> draw,
                                  const platform::runtime::Clock& clock, std::stop_token stop);
  FrameRequests(platform::runtime::ChannelReceiver<MonoTime> receiver,
                std::shared_ptr<detail::FrameWake> wake)
      : receiver_(std::move(receiver)), wake_(std::move(wake)) {}

  platform::runtime::ChannelReceiver<MonoTime> receiver_;
  std::shared_ptr<detail::FrameWake> wake_;
};

// Requests are stamped on `clock`, which must outlive the requester and the scheduler.
std::pair<FrameRequester, FrameRequests> make_frame_channel(const platform::runtime::Clock& clock);

// Blocks until every FrameRequester is gone or `stop` is requested, notifying `draw` once per
// released frame. A frame still pending at the end is dropped.
void run_frame_scheduler(FrameRequests requests, std::shared_ptr<platform::runtime::Notify> draw,
                         const platform::runtime::Clock& clock, std::stop_token stop);

}  // namespace zarn::platform::terminal
