#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/message.hpp"
#include "llm/sse_llm_stream.hpp"
#include "platform/json/lenient.hpp"

// The Gemini streamGenerateContent event stream (alt=sse) as stream items. Each event is one JSON
// chunk of the answer; text, thought text and function calls come part by part, Google Search
// grounding is reported once, and Usage follows the chunk that carries a finish reason.
//
//   return parse_gemini_sse(std::move(*response));
namespace zarn::llm::google {

// Finish reasons of an answer the service withheld; with nothing answered they become a Refusal.
bool is_blocking_finish_reason(std::string_view reason);

class GeminiEventParser final : public SseEventParser {
 private:
  void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) override;
  void read_end(std::vector<LlmStreamEvent>& out) override;
  void read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) override;
  void handle_chunk(const platform::json::LenientJson& data, std::vector<LlmStreamEvent>& out);
  void read_usage(const nlohmann::json& chunk);
  // Appends the items of the candidate's parts; false when there were none.
  bool read_parts(const nlohmann::json& candidate, const platform::json::LenientJson& data,
                  std::vector<LlmStreamEvent>& out);
  void read_grounding(const nlohmann::json& candidate, std::vector<LlmStreamEvent>& out);
  void finish(const nlohmann::json& candidate, std::vector<LlmStreamEvent>& out);

  TokenUsage usage_{};
  std::uint32_t call_counter_ = 0;
  std::uint8_t search_state_ = 0;  // 0 nothing reported, 1 started, 2 used
  bool answered_ = false;          // a text or a call came, so a safety stop is no refusal
  bool done_ = false;
};

std::unique_ptr<LlmStream> parse_gemini_sse(platform::http::Response response);

}  // namespace zarn::llm::google
