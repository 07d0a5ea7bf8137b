#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "platform/runtime/error.hpp"
#include "platform/runtime/notify.hpp"

namespace zarn::platform::runtime::detail {

// An eventfd kept readable exactly while its owner holds something to take (level-triggered), so
// a poll() loop can neither miss an item nor spin on a stale permit. Created only when asked
// for; all members run under the owner's mutex.
class ReadyFd {
 public:
  [[nodiscard]] std::expected<int, RuntimeError> enable(bool ready_now) {
    if (!notify_) {
      auto created = Notify::create();
      if (!created) return std::unexpected(std::move(created.error()));
      notify_.emplace(std::move(*created));
    }
    if (ready_now) set();
    return notify_->fd();
  }

  void set() noexcept {
    if (notify_ && !set_) {
      notify_->notify();
      set_ = true;
    }
  }

  void clear() noexcept {
    if (notify_ && set_) {
      notify_->consume();
      set_ = false;
    }
  }

  // Hands the eventfd out so that it is closed outside the owner's lock.
  std::optional<Notify> release() noexcept {
    set_ = false;
    return std::exchange(notify_, std::nullopt);
  }

 private:
  std::optional<Notify> notify_;
  bool set_ = false;
};

}  // namespace zarn::platform::runtime::detail
