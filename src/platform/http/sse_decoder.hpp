#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform::http {

// The name of an event the stream did not name.
inline constexpr std::string_view kUnnamedEvent = "message";

struct SseEvent {
  std::string event = std::string(kUnnamedEvent);
  std::string data;               // data lines joined by "\n"
  std::string id;                 // the last event id the stream set, as of this event
  std::optional<std::uint64_t> retry;  // a valid retry field among this event's lines
  bool operator==(const SseEvent&) const = default;
};

class SseError {
 public:
  enum class Kind { Utf8, Parse, Transport };
  SseError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  // "Parse error: …", "UTF8 error: …" or "Transport error: …".
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

inline constexpr std::size_t kDefaultMaxEventBytes = 16 * 1024 * 1024;

// Decodes a server-sent event stream (the WHATWG event-stream format) from byte chunks of any
// size, without I/O. Lines are decoded as UTF-8 with invalid bytes replaced.
//
//   SseDecoder decoder;
//   if (auto ok = decoder.feed(chunk); !ok) fail(ok.error().message());
//   while (auto event = decoder.next_event()) handle(*event);
//   ...at the end of the body: decoder.finish();
//
// An event whose lines exceed `max_event_bytes` (comments aside) fails the stream: that call and
// every later one return the error.
class SseDecoder {
 public:
  explicit SseDecoder(std::size_t max_event_bytes = kDefaultMaxEventBytes);

  [[nodiscard]] std::expected<void, SseError> feed(std::string_view bytes);
  // The end of the input: an event without its closing blank line is dropped.
  [[nodiscard]] std::expected<void, SseError> finish();
  // The oldest complete event not yet taken.
  std::optional<SseEvent> next_event();
  // The same, swapped into `into`, whose strings the decoder keeps for events to come: a stream
  // of hundreds of thousands of events is then read without allocating for each. False when no
  // event is complete.
  bool next_event(SseEvent& into);
  bool has_event() const { return next_ready_ < ready_count_; }
  // The reconnection time the stream asked for last, in milliseconds.
  std::optional<std::uint64_t> reconnection_time() const { return reconnection_time_; }

 private:
  void consume(std::string_view bytes);
  void take_line(std::string_view line);
  void take_field(std::string_view field, std::string_view value);
  void dispatch();
  void check_size(std::size_t pending_bytes);

  std::size_t max_event_bytes_;
  std::string bom_probe_;  // the first bytes, until they show whether a BOM starts the stream
  bool at_start_ = true;
  bool skip_lf_ = false;    // the last chunk ended in CR: an LF opening the next one belongs to it
  std::string pending_;     // a line not yet terminated
  std::size_t event_bytes_ = 0;
  std::string data_;
  std::string event_type_;
  std::string last_id_;
  std::optional<std::uint64_t> event_retry_;
  std::optional<std::uint64_t> reconnection_time_;
  std::vector<SseEvent> ready_;  // slots kept with their strings' room; the first ready_count_ hold events
  std::size_t ready_count_ = 0;
  std::size_t next_ready_ = 0;
  std::optional<SseError> failure_;
};

}  // namespace zarn::platform::http
