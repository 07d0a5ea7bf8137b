#include "platform/log/log.hpp"

#include <string>

#include "platform/log/line_format.hpp"
#include "platform/log/session.hpp"

namespace zarn::platform::log {
namespace {

constexpr std::size_t kKeptBufferBytes = 64 * 1024;

}  // namespace

bool enabled(Level level) noexcept {
  return static_cast<int>(level) >= detail::logger().threshold.load(std::memory_order_relaxed);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  if (!enabled(level)) return;
  try {
    // Reused per thread so that a line costs no allocation once the buffer has grown.
    thread_local std::string buffer;
    buffer.clear();
    append_body(buffer, level, target, message, fields);
    detail::enqueue(buffer);
    if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
  } catch (...) {
    // A line that cannot be built (out of memory, a throwing test clock) is lost, never the caller.
  }
}

}  // namespace zarn::platform::log
