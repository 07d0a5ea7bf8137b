// libFuzzer target for how the Streamable HTTP transport reads an answer's event stream:
// `scripts/fuzz mcp_sse_fuzz`.
//
// Input: the first byte sets the chunk size, the rest is the stream. It is decoded as the
// transport decodes it, with the last event id followed beside the decoder, once in chunks and
// once whole: both must agree, since the network cuts the stream anywhere.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fuzz/check.hpp"
#include "platform/http/sse_decoder.hpp"
#include "platform/json/json.hpp"
#include "tools/mcp/answer_id.hpp"
#include "tools/mcp/last_event_id.hpp"

namespace {

namespace http = zarn::platform::http;
using zarn::platform::fuzz::require;

constexpr std::size_t kMaxEventBytes = 4096;

struct Reading {
  std::vector<http::SseEvent> events;
  std::string last_event_id;
  bool failed = false;
  std::optional<std::uint64_t> retry;
};

Reading read(std::string_view stream, std::size_t chunk) {
  http::SseDecoder decoder(kMaxEventBytes);
  zarn::tools::mcp::LastEventIdTracker ids;
  Reading reading;
  while (!stream.empty() && !reading.failed) {
    const auto piece = stream.substr(0, chunk);
    stream.remove_prefix(piece.size());
    ids.feed(piece);
    reading.failed = !decoder.feed(piece).has_value();
    while (auto event = decoder.next_event()) reading.events.push_back(std::move(*event));
  }
  if (!reading.failed) reading.failed = !decoder.finish().has_value();
  while (auto event = decoder.next_event()) reading.events.push_back(std::move(*event));
  reading.last_event_id = ids.value();
  reading.retry = decoder.reconnection_time();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 32 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Reading pieces = read(stream, chunk);
  const Reading whole = read(stream, stream.size() + 1);
  require(pieces.failed == whole.failed);
  if (!whole.failed) {
    require(pieces.events == whole.events);
    require(pieces.last_event_id == whole.last_event_id);
    require(pieces.retry == whole.retry);
  }
  for (const auto& event : whole.events) {
    require(event.data.size() <= kMaxEventBytes);
    if (auto message = zarn::platform::json::parse_json(event.data); !message)
      static_cast<void>(zarn::tools::mcp::answer_id(event.data));
  }
  return 0;
}
