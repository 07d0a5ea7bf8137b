#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "llm/sse_llm_stream.hpp"
#include "platform/json/lenient.hpp"

// The Responses event stream as stream items. The incremental events come first; the final
// "response.completed" document only fills in what they did not deliver, so an answer sent both
// ways comes out once and one sent only as the final document still comes out whole.
//
//   return parse_openai_responses_sse(std::move(*response));
namespace zarn::llm::openai_responses {

// From a web search call item: the URL of an "open_page" action, else the action's query.
std::optional<std::string> extract_web_search_query(const nlohmann::json& item);

class OpenAiResponsesEventParser final : public SseEventParser {
 private:
  void read_event(const platform::http::SseEvent& event, std::vector<LlmStreamEvent>& out) override;
  void read_end(std::vector<LlmStreamEvent>& out) override;
  void read_error(const platform::http::SseError& error, std::vector<LlmStreamEvent>& out) override;
  void handle(const std::string& type, const platform::json::LenientJson* document, std::vector<LlmStreamEvent>& out);
  void complete(const nlohmann::json* data, std::vector<LlmStreamEvent>& out);
  void fail(std::string text, std::vector<LlmStreamEvent>& out);

  bool done_ = false;
  bool text_streamed_ = false;
  bool reasoning_streamed_ = false;
  bool item_done_seen_ = false;
};

std::unique_ptr<LlmStream> parse_openai_responses_sse(platform::http::Response response);

}  // namespace zarn::llm::openai_responses
