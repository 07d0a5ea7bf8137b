// libFuzzer target for an OpenAI Chat Completions response body through its event parser, fed
// whole and in chunks. `scripts/fuzz openai_chat_stream_fuzz`.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "llm/openai_chat/event_parser.hpp"
#include "llm/sse_stream_fuzz_support.hpp"

namespace {

namespace llm = zarn::llm;
using llm::fuzz_support::require;

void check_protocol(const std::vector<llm::LlmStreamEvent>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The protocol has no blocks to replay.
    require(!std::holds_alternative<llm::stream::ThinkingBlock>(items[i]) &&
            !std::holds_alternative<llm::stream::RawContentBlock>(items[i]));
    // Only for a filtered answer.
    if (std::holds_alternative<llm::stream::Refusal>(items[i])) {
      require(llm::fuzz_support::refusal_before_usage(items, i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return llm::fuzz_support::fuzz_event_stream<llm::openai_chat::OpenAiChatEventParser>(data, size, check_protocol);
}
