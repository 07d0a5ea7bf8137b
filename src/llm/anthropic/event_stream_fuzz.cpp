// libFuzzer target for a Messages response body through the Anthropic event parser, fed whole
// and in chunks. `scripts/fuzz event_stream_fuzz`.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "llm/anthropic/event_parser.hpp"
#include "llm/sse_stream_fuzz_support.hpp"
#include "platform/json/json.hpp"

namespace {

namespace llm = zarn::llm;
using llm::fuzz_support::require;

void check_protocol(const std::vector<llm::LlmStreamEvent>& items) {
  std::size_t streamed = 0;  // text bytes the deltas carried so far
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* text = std::get_if<llm::stream::TextDelta>(&items[i])) streamed += text->text.size();
    if (std::holds_alternative<llm::stream::ToolCall>(items[i])) {
      // The block that replays the call follows it.
      require(i + 1 < items.size() && std::holds_alternative<llm::stream::RawContentBlock>(items[i + 1]));
    } else if (const auto* raw = std::get_if<llm::stream::RawContentBlock>(&items[i])) {
      // Replayed to the provider later, so it must serialise.
      require(!zarn::platform::json::dump_json(raw->block).empty());
      // A text block left to the deltas names no more text than they carried.
      require(raw->streamed_text <= streamed);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return llm::fuzz_support::fuzz_event_stream<llm::anthropic::AnthropicEventParser>(data, size, check_protocol);
}
