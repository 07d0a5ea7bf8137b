// libFuzzer target for an OpenAI Responses response body through its event parser, fed whole
// and in chunks. `scripts/fuzz openai_responses_stream_fuzz`.
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "llm/openai_responses/event_parser.hpp"
#include "llm/sse_stream_fuzz_support.hpp"

namespace {

namespace llm = zarn::llm;
using llm::fuzz_support::require;

void check_protocol(const std::vector<llm::LlmStreamEvent>& items) {
  // The protocol has no blocks to replay and no refusals.
  for (const auto& item : items) {
    require(!std::holds_alternative<llm::stream::ThinkingBlock>(item) &&
            !std::holds_alternative<llm::stream::RawContentBlock>(item) &&
            !std::holds_alternative<llm::stream::Refusal>(item));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return llm::fuzz_support::fuzz_event_stream<llm::openai_responses::OpenAiResponsesEventParser>(data, size,
                                                                                                  check_protocol);
}
