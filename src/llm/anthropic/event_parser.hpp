#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/sse_llm_stream.hpp"
#include "platform/json/lenient.hpp"

// The Messages event stream as stream items: deltas as they come, each finished block rebuilt as
// a RawContentBlock (so the agent's own turn can be replayed verbatim; a text block's text is
// left to the deltas, see RawContentBlock::streamed_text), one Usage at "message_stop" or one
// Error.
//
//   return parse_anthropic_sse(std::move(*response));
namespace zarn::llm::anthropic {

class AnthropicEventParser final : public SseEventParser {
 private:
  void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) override;
  void read_end(std::vector<LlmStreamEvent>& out) override;
  void read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) override;
  void finish(std::vector<LlmStreamEvent>& out, LlmStreamEvent last);
  void start_block(const nlohmann::json& block, std::vector<LlmStreamEvent>& out);
  void apply_delta(const nlohmann::json& delta, const platform::json::LenientJson& data,
                   std::vector<LlmStreamEvent>& out);
  void stop_block(std::vector<LlmStreamEvent>& out);
  void message_delta(const nlohmann::json& data, std::vector<LlmStreamEvent>& out);

  std::optional<std::string> block_type_;
  std::string tool_id_;
  std::string server_tool_id_;
  std::string tool_name_;
  std::string tool_input_;
  std::string thinking_text_;
  std::string signature_;
  std::optional<std::string> redacted_data_;
  std::size_t text_bytes_ = 0;  // of the text block being streamed
  std::string scanned_;  // the last text delta read without the full parse
  std::vector<nlohmann::json> citations_;
  std::uint32_t input_tokens_ = 0;
  std::uint32_t output_tokens_ = 0;
  bool done_ = false;
};

std::unique_ptr<LlmStream> parse_anthropic_sse(platform::http::Response response);

}  // namespace zarn::llm::anthropic
