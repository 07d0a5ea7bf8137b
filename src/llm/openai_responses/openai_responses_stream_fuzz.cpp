// libFuzzer target for an OpenAI Responses response body: the SSE decoder fed in chunks, its
// events through the parser. `scripts/fuzz openai_responses_stream_fuzz`.
//
// Input: one control byte, then the body. The control byte picks how the body is cut into
// chunks and whether the decoder gets a small event limit. The events must not depend on the
// cutting, so the same body is decoded whole as well and both results compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/openai_responses/event_parser.hpp"
#include "platform/fuzz/check.hpp"
#include "platform/http/sse_decoder.hpp"
#include "platform/text/utf8.hpp"

namespace {

namespace http = zarn::platform::http;
namespace llm = zarn::llm;

using zarn::platform::fuzz::require;

struct Decoded {
  std::vector<http::SseEvent> events;
  std::optional<std::string> error;  // the first failure's message
};

void drain(http::SseDecoder& decoder, Decoded& out) {
  while (auto event = decoder.next_event()) out.events.push_back(std::move(*event));
}

Decoded decode(std::string_view body, std::size_t max_event_bytes, std::uint8_t control, bool whole) {
  http::SseDecoder decoder(max_event_bytes);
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

bool is_final(const llm::LlmStreamEvent& event) {
  return std::holds_alternative<llm::stream::Usage>(event) || std::holds_alternative<llm::stream::Error>(event);
}

void check_parser(const Decoded& decoded) {
  llm::openai_responses::OpenAiResponsesEventParser parser;
  std::vector<llm::LlmStreamEvent> out;
  for (const auto& event : decoded.events) parser.on_event(event, out);
  if (decoded.error) {
    parser.on_error(http::SseError(http::SseError::Kind::Parse, *decoded.error), out);
  } else {
    parser.on_end(out);
  }
  // Exactly one final item, and it comes last.
  require(!out.empty() && is_final(out.back()));
  for (std::size_t i = 0; i + 1 < out.size(); ++i) require(!is_final(out[i]));
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (const auto* text = std::get_if<llm::stream::TextDelta>(&out[i])) {
      require(!text->text.empty() && zarn::platform::text::is_valid_utf8(text->text));
    } else if (const auto* thinking = std::get_if<llm::stream::ThinkingDelta>(&out[i])) {
      require(!thinking->text.empty() && zarn::platform::text::is_valid_utf8(thinking->text));
    } else if (std::holds_alternative<llm::stream::ThinkingBlock>(out[i]) ||
               std::holds_alternative<llm::stream::RawContentBlock>(out[i])) {
      require(false);  // neither protocol sends blocks to replay
    } else if (std::holds_alternative<llm::stream::Refusal>(out[i])) {
      require(false);  // this protocol has none
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t control = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t limit = (control & 0x40) != 0 ? 64 : http::kDefaultMaxEventBytes;

  const Decoded whole = decode(body, limit, control, true);
  const Decoded chunked = decode(body, limit, control, false);
  require(whole.events == chunked.events);
  require(whole.error == chunked.error);
  check_parser(chunked);
  return 0;
}
