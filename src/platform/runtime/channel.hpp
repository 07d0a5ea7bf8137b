#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/ready_fd.hpp"
#include "platform/runtime/recv_error.hpp"

// An unbounded queue from many senders to one receiver.
//
//   auto [tx, rx] = make_channel<Event>();
//   std::jthread run([tx = std::move(tx)] { tx.send(Event{...}); });  // copies send too
//   while (auto event = rx.recv()) apply(*event);                     // nullopt: every sender gone
//
// In a poll() loop, watch rx.pollable_fd() for POLLIN and drain with try_recv() until it says
// Empty (or Closed: drop the source then). The fd is readable exactly while an item or the end is
// waiting, so nothing needs to be consumed by hand and no wake-up is lost.
//
// send() returns false once the receiver is gone; the value is then destroyed. Dropping the
// receiver destroys every queued item at once, so whatever an item owns (a OneShot sender, say)
// is released right away.
//
// A channel made with a bound weighs what is sent: a send of an item that weighs something waits
// while what is queued weighs `most` or more, until the receiver takes it or is gone, so that a
// receiver slower than its senders holds about that much rather than all they sent. Items that
// weigh nothing never wait.
//
//   auto [tx, rx] = make_channel<Event>({.most = 4 << 20, .weigh = text_bytes});
namespace zarn::platform::runtime {

template <class T>
struct ChannelBound {
  std::size_t most = 0;                      // 0: unbounded
  std::size_t (*weigh)(const T&) = nullptr;  // none: unbounded
};

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(ChannelBound<T> bound = {});

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable item_or_end;
  std::condition_variable room;  // for senders waiting on the bound
  std::vector<T> queue;
  ChannelBound<T> bound;
  std::size_t queued_weight = 0;
  std::size_t senders = 1;
  bool receiver_gone = false;
  bool receiver_waiting = false;
  ReadyFd ready;

  bool ended() const { return senders == 0; }
  // Called with the lock held, when the receiver takes the queue or is gone.
  void make_room() {
    if (std::exchange(queued_weight, 0) > 0) room.notify_all();
  }
};

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  // An empty sender: send() returns false.
  ChannelSender() = default;
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { release(); }

  bool send(T value) {
    if (!state_) return false;
    auto& s = *state_;
    const std::size_t weight = s.bound.weigh != nullptr ? s.bound.weigh(value) : 0;
    bool wake = false;
    {
      std::unique_lock lock(s.mutex);
      if (weight > 0 && s.bound.most > 0) {
        s.room.wait(lock, [&] { return s.receiver_gone || s.queued_weight < s.bound.most; });
      }
      if (s.receiver_gone) return false;
      s.queued_weight += weight;
      s.queue.push_back(std::move(value));
      s.ready.set();
      wake = std::exchange(s.receiver_waiting, false);
    }
    if (wake) s.item_or_end.notify_one();
    return true;
  }

  // True once nobody will read what is sent (the receiver was dropped, or this sender is empty).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

  // Gives up this sender now, as destroying it would.
  void release() noexcept {
    if (!state_) return;
    auto& s = *state_;
    bool wake = false;
    {
      std::lock_guard lock(s.mutex);
      if (--s.senders == 0) {
        s.ready.set();
        wake = std::exchange(s.receiver_waiting, false);
      }
    }
    if (wake) s.item_or_end.notify_one();
    state_.reset();
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(ChannelBound<T>);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  // An empty receiver: every receive reports Closed.
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&& other) noexcept
      : state_(std::move(other.state_)),
        buffer_(std::exchange(other.buffer_, {})),
        next_(std::exchange(other.next_, 0)),
        pollable_(std::exchange(other.pollable_, false)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
      buffer_ = std::exchange(other.buffer_, {});
      next_ = std::exchange(other.next_, 0);
      pollable_ = std::exchange(other.pollable_, false);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Blocks for the next item; nullopt once every sender is gone and the queue is drained.
  std::optional<T> recv() {
    auto item = receive(Wait::Forever, {});
    if (!item) return std::nullopt;
    return std::optional<T>(std::move(*item));
  }

  // Empty when nothing is queued yet, Closed at the end.
  [[nodiscard]] std::expected<T, RecvError> try_recv() { return receive(Wait::No, {}); }

  // TimedOut when nothing came in time, Closed at the end.
  [[nodiscard]] std::expected<T, RecvError> recv_until(MonoTime deadline) {
    return receive(Wait::Until, deadline);
  }
  [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
    return recv_until(deadline_after(timeout));
  }

  // An fd for poll(), readable while an item or the end is waiting. Valid until this receiver is
  // dropped or moved from (moving keeps the fd with the new owner).
  [[nodiscard]] std::expected<int, RuntimeError> pollable_fd() {
    if (!state_) return std::unexpected(RuntimeError{"the channel receiver is empty"});
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    auto fd = s.ready.enable(next_ < buffer_.size() || !s.queue.empty() || s.ended());
    pollable_ = fd.has_value();
    return fd;
  }

  // Drops the receiver now, as destroying it would: queued items are destroyed, sends fail.
  void close() noexcept {
    if (!state_) return;
    std::vector<T> dropped;
    std::optional<Notify> fd;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
      state_->make_room();
      dropped.swap(state_->queue);
      fd = state_->ready.release();
    }
    // Destroyed outside the lock: an item may own a sender of this very channel.
    buffer_.clear();
    next_ = 0;
    pollable_ = false;
    state_.reset();
  }

 private:
  enum class Wait { No, Until, Forever };

  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(ChannelBound<T>);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Items are taken from the shared queue a whole batch at a time, so senders and the receiver
  // meet on the lock once per batch rather than once per item.
  [[nodiscard]] std::expected<T, RecvError> receive(Wait wait, MonoTime deadline) {
    if (next_ < buffer_.size()) {
      T item = std::move(buffer_[next_++]);
      if (next_ == buffer_.size() && pollable_) settle_ready();
      return item;
    }
    if (!state_) return std::unexpected(RecvError::Closed);
    buffer_.clear();
    next_ = 0;
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    while (wait != Wait::No && s.queue.empty() && !s.ended()) {
      s.receiver_waiting = true;
      if (wait == Wait::Forever) {
        s.item_or_end.wait(lock);
      } else if (s.item_or_end.wait_until(lock, deadline) == std::cv_status::timeout) {
        break;
      }
    }
    s.receiver_waiting = false;
    std::swap(buffer_, s.queue);
    s.make_room();
    if (buffer_.empty()) {
      if (s.ended()) return std::unexpected(RecvError::Closed);
      s.ready.clear();
      return std::unexpected(wait == Wait::No ? RecvError::Empty : RecvError::TimedOut);
    }
    T item = std::move(buffer_[next_++]);
    if (next_ == buffer_.size() && !s.ended()) s.ready.clear();
    return item;
  }

  // The batch ran out: the fd stays readable only if more has been queued since.
  void settle_ready() {
    auto& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.queue.empty() && !s.ended()) s.ready.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
  std::vector<T> buffer_;  // the batch being handed out; items before next_ are moved from
  std::size_t next_ = 0;
  bool pollable_ = false;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(ChannelBound<T> bound) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->bound = bound;
  return {ChannelSender<T>(state), ChannelReceiver<T>(std::move(state))};
}

}  // namespace zarn::platform::runtime
