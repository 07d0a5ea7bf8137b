#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/sse_llm_stream.hpp"
#include "platform/json/lenient.hpp"

// The Chat Completions event stream as stream items: reasoning and text pieces as they come, tool
// calls assembled by index and handed out at the end, then one Usage; or one Error.
//
//   return parse_openai_chat_sse(std::move(*response));
namespace zarn::llm::openai_chat {

// Indices above this end the stream instead of growing the call list to that length.
inline constexpr std::size_t kMaxToolCallIndex = 255;

class OpenAiChatEventParser final : public SseEventParser {
 private:
  void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) override;
  void read_end(std::vector<LlmStreamEvent>& out) override;
  void read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) override;
  struct PartialToolCall {
    std::string id;
    std::string name;
    std::string arguments;
  };
  struct WebSearchCall {
    std::string name;
    std::string arguments;
  };

  void process_chunk(const platform::json::LenientJson& data, std::vector<LlmStreamEvent>& out);
  void take_piece(const std::string& text, bool reasoning, const platform::json::LenientJson& data,
                  std::vector<LlmStreamEvent>& out);
  // False when the fragment ended the stream.
  bool take_fragment(const nlohmann::json& fragment, std::vector<LlmStreamEvent>& out);
  void close_web_search(std::vector<LlmStreamEvent>& out);
  void finish(std::vector<LlmStreamEvent>& out);
  void fail(std::string text, std::vector<LlmStreamEvent>& out);

  std::vector<PartialToolCall> tool_calls_;
  std::optional<WebSearchCall> web_search_call_;
  TokenUsage usage_{};
  bool done_ = false;
  bool grounding_announced_ = false;
  bool text_seen_ = false;
  bool content_filtered_ = false;
};

std::unique_ptr<LlmStream> parse_openai_chat_sse(platform::http::Response response);

}  // namespace zarn::llm::openai_chat
