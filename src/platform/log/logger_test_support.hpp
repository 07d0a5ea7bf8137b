#pragma once

#include <cstdint>
#include <mutex>

#include "platform/log/logger.hpp"
#include "platform/log/session.hpp"

// What tests and the log bench count of a guard's session; the writer itself reports drops in
// the log ("log queue full, lines dropped").
namespace zarn::platform::log {

struct LogGuardProbe {
  // Lines refused so far because the queue was full.
  static std::uint64_t dropped_lines(const LogGuard& guard) {
    if (!guard.session_) return 0;
    std::lock_guard lock(detail::logger().mutex);
    return guard.session_->dropped;
  }
};

}  // namespace zarn::platform::log
