/*
 * Turns the body of an HTTP response into a series of events. Each round first drains the decoder,
 * then reports a stored failure or the end, and only then reads another chunk to feed it.
 */
#include "platform/http/sse_stream.hpp"

#include <utility>

namespace zarn::platform::http {

SseStream::SseStream(Response response, std::size_t max_event_bytes)
    : response_(std::move(response)), decoder_(max_event_bytes) {}

[[nodiscard]] std::expected<std::optional<SseEvent>, SseError> SseStream::next() {
  SseEvent event;
  auto got = next(event);
  if (!got) return std::unexpected(got.error());
  if (!*got) return std::nullopt;
  return event;
}

[[nodiscard]] std::expected<bool, SseError> SseStream::next(SseEvent& into) {
  for (;;) {
    // Events completed before a failure still come out first.
    if (decoder_.next_event(into)) return true;
    if (failure_) return std::unexpected(*failure_);
    if (ended_) return false;
    auto more = response_.next_chunk(chunk_);
    if (!more) {
      failure_ = SseError(SseError::Kind::Transport, more.error().message());
      continue;
    }
    auto fed = *more ? decoder_.feed(chunk_) : decoder_.finish();
    // Set even when finish() fails; the loop checks failure_ before ended_, so the error wins.
    ended_ = !*more;
    if (!fed) failure_ = fed.error();
  }
}

}  // namespace zarn::platform::http
