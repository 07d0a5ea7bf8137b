#include "llm/openai_chat/provider.hpp"

#include <utility>

#include "llm/openai_chat/event_parser.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "llm/send.hpp"

namespace zarn::llm::openai_chat {

ChatRequestOptions chat_request_options(const OpenAiProviderOptions& options) {
  return {.model = options.model,
          .agent_name = options.agent_name,
          .other_agent_role = options.other_agent_role,
          .enable_thinking = options.enable_thinking,
          .enable_web_search = options.enable_web_search,
          .thinking_effort = options.thinking_effort};
}

OpenAiChatProvider::OpenAiChatProvider(OpenAiChatProviderOptions options) : options_(std::move(options)) {
  strip_trailing_slashes(options_.base_url);
  if (!options_.client) options_.client = std::make_shared<const platform::http::HttpClient>();
}

std::string OpenAiChatProvider::request_body(std::span<const ChatMessage> messages,
                                             std::span<const tools::ToolDefinition> tools,
                                             const config::SamplingConfig& sampling) const {
  return write_openai_chat_body(chat_request_options(options_), messages, tools, sampling);
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> OpenAiChatProvider::chat(
                  std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                  const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  const std::string& secret = options_.api_key;
  SendRequest request{.client = *options_.client,
                      .url = url(),
                      .label = "OpenAI",
                      .body = request_body(messages, tools, sampling),
                      .auth = BearerToken{options_.api_key},
                      .headers = options_.extra_headers,
                      .retry = options_.retry,
                      .on_status = redact_retry_status(on_status, secret),
                      .clock = options_.clock,
                      .stop = std::move(stop)};
  auto response = send_with_retry(request);
  if (!response) return redact_chat_result(std::unexpected(response.error()), secret);
  return redact_chat_result(parse_openai_chat_sse(std::move(*response)), secret);
}

}  // namespace zarn::llm::openai_chat
