/*
 * Turns a chat call into one streamed Messages request. The constructor settles the options once,
 * and the const methods only read them afterwards. chat builds the body and the headers, then
 * leaves sending, retries and parsing to send_messages_request.
 */
#include "llm/anthropic/provider.hpp"

#include <utility>

#include "llm/anthropic/messages_call.hpp"
#include "llm/request_helpers.hpp"

namespace zarn::llm::anthropic {

AnthropicProvider::AnthropicProvider(AnthropicProviderOptions options) : options_(std::move(options)) {
  // url() appends "/v1/messages", so a base that kept its slash would give "//v1/messages".
  strip_trailing_slashes(options_.base_url);
  // chat dereferences this pointer without a check, so null has to be replaced here. The calls of
  // this provider then share the one client.
  if (!options_.messages.client) options_.messages.client = std::make_shared<const platform::http::HttpClient>();
}

std::string AnthropicProvider::request_body(std::span<const ChatMessage> messages,
                                            std::span<const tools::ToolDefinition> tools,
                                            const config::SamplingConfig& sampling) const {
  const AnthropicRequestOptions request = options_.messages.request_options();
  return write_anthropic_body(request, messages, tools, sampling, {{"model", options_.messages.model}});
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> AnthropicProvider::chat(
                  std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                  const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  platform::http::Headers headers{{"anthropic-version", "2023-06-01"}};
  // Appended, not merged: an extra header named like the fixed one is added after it and does not
  // replace it.
  headers.insert(headers.end(), options_.messages.extra_headers.begin(), options_.messages.extra_headers.end());
  SendRequest request{.client = *options_.messages.client,
                            .url = url(),
                            .label = "Anthropic",
                            .body = request_body(messages, tools, sampling),
                            .auth = ApiKeyHeader{"x-api-key", options_.messages.api_key},
                            .headers = std::move(headers),
                            .retry = options_.messages.retry,
                            .on_status = on_status,
                            .clock = options_.messages.clock,
                            .stop = std::move(stop)};
  return send_messages_request(std::move(request));
}

}  // namespace zarn::llm::anthropic
