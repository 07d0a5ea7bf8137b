#pragma once

// For the fuzz targets of the providers' event streams: a response body is decoded whole and cut
// into chunks (the control byte picks the cuts and whether the decoder gets a small event limit),
// both results must agree, and the protocol's parser turns the events into stream items whose
// common invariants are checked here; a target adds what its protocol promises on top.
//
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
//     return fuzz_event_stream<MyEventParser>(data, size, [](const auto& items) { ... });
//   }
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/provider.hpp"
#include "platform/fuzz/check.hpp"
#include "platform/http/sse_decoder.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::llm::fuzz_support {

using platform::fuzz::require;

struct Decoded {
  std::vector<platform::http::SseEvent> events;
  std::optional<std::string> error;  // the first failure's message
};

inline void drain(platform::http::SseDecoder& decoder, Decoded& out) {
  while (auto event = decoder.next_event()) out.events.push_back(std::move(*event));
}

inline Decoded decode(std::string_view body, std::size_t max_event_bytes, std::uint8_t control, bool whole) {
  platform::http::SseDecoder decoder(max_event_bytes);
  Decoded out;
  const std::size_t longest = 1 + (control & 0x3F);
  std::uint32_t state = control * 2654435761u + 1;
  while (!body.empty()) {
    std::size_t take = body.size();
    if (!whole) {
      state = state * 1103515245u + 12345u;
      take = std::min(take, 1 + (state >> 16) % longest);
    }
    auto fed = decoder.feed(body.substr(0, take));
    body.remove_prefix(take);
    drain(decoder, out);
    if (!fed) {
      out.error = fed.error().message();
      return out;
    }
  }
  if (auto finished = decoder.finish(); !finished) out.error = finished.error().message();
  drain(decoder, out);
  return out;
}

inline bool is_final(const LlmStreamEvent& event) {
  return std::holds_alternative<stream::Usage>(event) || std::holds_alternative<stream::Error>(event);
}

// Exactly one final item, last; text and thinking pieces non-empty and valid UTF-8.
inline void check_common(const std::vector<LlmStreamEvent>& items) {
  require(!items.empty() && is_final(items.back()));
  for (std::size_t i = 0; i + 1 < items.size(); ++i) require(!is_final(items[i]));
  for (const auto& item : items) {
    if (const auto* text = std::get_if<stream::TextDelta>(&item)) {
      require(!text->text.empty() && platform::text::is_valid_utf8(text->text));
    } else if (const auto* thinking = std::get_if<stream::ThinkingDelta>(&item)) {
      require(!thinking->text.empty() && platform::text::is_valid_utf8(thinking->text));
    }
  }
}

template <class Parser>
std::vector<LlmStreamEvent> parse(const Decoded& decoded) {
  Parser parser;
  std::vector<LlmStreamEvent> items;
  for (const auto& event : decoded.events) parser.on_event(event, items);
  if (decoded.error) {
    parser.on_error(platform::http::SseError(platform::http::SseError::Kind::Parse, *decoded.error), items);
  } else {
    parser.on_end(items);
  }
  return items;
}

template <class Parser, class Check>
int fuzz_event_stream(const std::uint8_t* data, std::size_t size, const Check& check_protocol) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t limit = (control & 0x40) != 0 ? 64 : platform::http::kDefaultMaxEventBytes;

  const Decoded whole = decode(body, limit, control, true);
  const Decoded chunked = decode(body, limit, control, false);
  require(whole.events == chunked.events);
  require(whole.error == chunked.error);
  for (const auto& event : whole.events) {
    require(platform::text::is_valid_utf8(event.data) && platform::text::is_valid_utf8(event.event) &&
            platform::text::is_valid_utf8(event.id));
  }
  const std::vector<LlmStreamEvent> items = parse<Parser>(chunked);
  check_common(items);
  check_protocol(items);
  return 0;
}

// A Refusal may come only right before the Usage that ends the answer.
inline bool refusal_before_usage(const std::vector<LlmStreamEvent>& items, std::size_t i) {
  return i + 2 == items.size() && std::holds_alternative<stream::Usage>(items.back());
}

}  // namespace zarn::llm::fuzz_support
