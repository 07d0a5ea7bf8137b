#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/clock.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/ready_fd.hpp"
#include "platform/runtime/recv_error.hpp"

// One answer from one thread to another.
//
//   auto [answer_tx, answer_rx] = make_oneshot<Answer>();
//   events.send(ApprovalRequest{..., std::move(answer_tx)});
//   std::optional<Answer> answer = answer_rx.recv();   // nullopt: no answer will ever come
//
// A sender destroyed without sending reads as "no answer" on the receiving side (nullopt, or
// RecvError::Closed from the non-blocking and timed receives). send() works once and returns
// false when the receiver is gone; the value is then destroyed.
namespace zarn::platform::runtime {

template <class T>
class OneShotSender;
template <class T>
class OneShotReceiver;
template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot();

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable settled;
  std::optional<T> value;
  bool sender_done = false;  // sent, or gone without sending
  bool receiver_gone = false;
  ReadyFd ready;
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  OneShotSender(OneShotSender&& other) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { release(); }

  // Delivers the answer; false when the receiver is gone or this sender was used already.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      if (state->receiver_gone) return false;
      state->value.emplace(std::move(value));
      state->ready.set();
    }
    state->settled.notify_all();
    return true;
  }

  // True once nobody waits for the answer any more.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

  // Gives up without answering, as destroying the sender would.
  void release() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    {
      std::lock_guard lock(state->mutex);
      state->sender_done = true;
      state->ready.set();
    }
    state->settled.notify_all();
  }

 private:
  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  OneShotReceiver(OneShotReceiver&& other) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  // Blocks for the answer; nullopt when none will come.
  std::optional<T> recv() {
    auto value = receive(Wait::Forever, {});
    if (!value) return std::nullopt;
    return std::optional<T>(std::move(*value));
  }

  // Empty while the sender may still answer; Closed when it went away or the answer was taken.
  [[nodiscard]] std::expected<T, RecvError> try_recv() { return receive(Wait::No, {}); }

  [[nodiscard]] std::expected<T, RecvError> recv_until(MonoTime deadline) {
    return receive(Wait::Until, deadline);
  }
  [[nodiscard]] std::expected<T, RecvError> recv_for(std::chrono::nanoseconds timeout) {
    return recv_until(deadline_after(timeout));
  }

  // An fd for poll(), readable once the answer or the sender's end has arrived.
  [[nodiscard]] std::expected<int, RuntimeError> pollable_fd() {
    if (!state_) return std::unexpected(RuntimeError{"the one-shot receiver is empty"});
    std::lock_guard lock(state_->mutex);
    return state_->ready.enable(state_->sender_done);
  }

  // Stops waiting: a later send() fails and an answer already delivered is destroyed.
  void close() noexcept {
    if (!state_) return;
    auto state = std::move(state_);
    std::optional<T> dropped;
    std::optional<Notify> fd;
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    dropped.swap(state->value);
    fd = state->ready.release();
  }

 private:
  enum class Wait { No, Until, Forever };

  friend std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot<T>();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state)
      : state_(std::move(state)) {}

  [[nodiscard]] std::expected<T, RecvError> receive(Wait wait, MonoTime deadline) {
    if (!state_) return std::unexpected(RecvError::Closed);
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    const auto settled = [&] { return s.sender_done; };
    bool done = settled();
    if (wait == Wait::Forever) {
      s.settled.wait(lock, settled);
      done = true;
    } else if (wait == Wait::Until) {
      done = s.settled.wait_until(lock, deadline, settled);
    }
    if (!done) return std::unexpected(wait == Wait::No ? RecvError::Empty : RecvError::TimedOut);
    if (!s.value) return std::unexpected(RecvError::Closed);
    std::expected<T, RecvError> taken(std::move(*s.value));
    s.value.reset();
    return taken;
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(std::move(state))};
}

}  // namespace zarn::platform::runtime
