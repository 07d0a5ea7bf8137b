#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "platform/http/client.hpp"
#include "platform/http/sse_decoder.hpp"

namespace zarn::platform::http {

// The events of a response body, read as they arrive:
//
//   SseStream events(std::move(*response));
//   while (auto event = events.next()) {
//     if (!*event) break;        // end of the body
//     handle(**event);
//   }                            // event.error().message(): "Transport error: …", "Parse error: …"
//
// Events completed before a failure come out first; then every call returns the error.
class SseStream {
 public:
  explicit SseStream(Response response, std::size_t max_event_bytes = kDefaultMaxEventBytes);

  [[nodiscard]] std::expected<std::optional<SseEvent>, SseError> next();
  // The same into `into`, reusing its room (see SseDecoder::next_event): true for an event,
  // false at the end of the body.
  [[nodiscard]] std::expected<bool, SseError> next(SseEvent& into);
  // Whether an event has been read and not yet taken: next() then returns it at once.
  bool has_buffered_event() const { return decoder_.has_event(); }
  const Response& response() const { return response_; }

 private:
  Response response_;
  SseDecoder decoder_;
  std::string chunk_;  // the last chunk of the body, its room handed back for the next
  bool ended_ = false;
  std::optional<SseError> failure_;
};

}  // namespace zarn::platform::http
