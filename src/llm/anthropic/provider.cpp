#include "llm/anthropic/provider.hpp"

#include <utility>

#include "llm/anthropic/messages_call.hpp"
#include "llm/request_helpers.hpp"

namespace zarn::llm::anthropic {

AnthropicProvider::AnthropicProvider(AnthropicProviderOptions options) : options_(std::move(options)) {
  strip_trailing_slashes(options_.base_url);
  if (!options_.client) options_.client = std::make_shared<const platform::http::HttpClient>();
}

std::string AnthropicProvider::request_body(std::span<const ChatMessage> messages,
                                            std::span<const tools::ToolDefinition> tools,
                                            const config::SamplingConfig& sampling) const {
  const AnthropicRequestOptions request{.model = options_.model,
                                        .agent_name = options_.agent_name,
                                        .enable_thinking = options_.enable_thinking,
                                        .enable_web_search = options_.enable_web_search,
                                        .other_agent_role = options_.other_agent_role,
                                        .thinking_effort = options_.thinking_effort};
  return write_anthropic_body(request, messages, tools, sampling, {{"model", options_.model}});
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> AnthropicProvider::chat(
    std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
    const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  platform::http::Headers headers{{"anthropic-version", "2023-06-01"}};
  headers.insert(headers.end(), options_.extra_headers.begin(), options_.extra_headers.end());
  SendRequest request{.client = *options_.client,
                            .url = url(),
                            .label = "Anthropic",
                            .body = request_body(messages, tools, sampling),
                            .auth = ApiKeyHeader{"x-api-key", options_.api_key},
                            .headers = std::move(headers),
                            .retry = options_.retry,
                            .on_status = on_status,
                            .clock = options_.clock,
                            .stop = std::move(stop)};
  return send_messages_request(std::move(request));
}

}  // namespace zarn::llm::anthropic
