// libFuzzer target for a Gemini streamGenerateContent body through the Gemini event parser, fed
// whole and in chunks. `scripts/fuzz gemini_event_stream_fuzz`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "llm/google/event_parser.hpp"
#include "llm/sse_stream_fuzz_support.hpp"
#include "platform/json/json.hpp"

namespace {

namespace llm = zarn::llm;
using llm::fuzz_support::require;

void check_protocol(const std::vector<llm::LlmStreamEvent>& items) {
  std::uint32_t calls = 0;
  bool answered = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (std::holds_alternative<llm::stream::TextDelta>(items[i])) {
      answered = true;
    } else if (const auto* call = std::get_if<llm::stream::ToolCall>(&items[i])) {
      // Numbered in order from 0; the arguments are JSON the next request can send back.
      require(call->call.id == "gemini_call_" + std::to_string(calls++));
      require(zarn::platform::json::parse_json(call->call.arguments).has_value());
      answered = true;
    } else if (std::holds_alternative<llm::stream::Refusal>(items[i])) {
      // Only for an answer with nothing in it.
      require(!answered && llm::fuzz_support::refusal_before_usage(items, i));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return llm::fuzz_support::fuzz_event_stream<llm::google::GeminiEventParser>(data, size, check_protocol);
}
