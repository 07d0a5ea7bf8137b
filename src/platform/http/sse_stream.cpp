#include "platform/http/sse_stream.hpp"

#include <utility>

namespace zarn::platform::http {

SseStream::SseStream(Response response, std::size_t max_event_bytes)
    : response_(std::move(response)), decoder_(max_event_bytes) {}

[[nodiscard]] std::expected<std::optional<SseEvent>, SseError> SseStream::next() {
  for (;;) {
    // Events completed before a failure still come out first.
    if (auto event = decoder_.next_event()) return event;
    if (failure_) return std::unexpected(*failure_);
    if (ended_) return std::nullopt;
    auto chunk = response_.next_chunk();
    if (!chunk) {
      failure_ = SseError(SseError::Kind::Transport, chunk.error().message());
      continue;
    }
    auto fed = *chunk ? decoder_.feed(**chunk) : decoder_.finish();
    ended_ = !*chunk;
    if (!fed) failure_ = fed.error();
  }
}

}  // namespace zarn::platform::http
