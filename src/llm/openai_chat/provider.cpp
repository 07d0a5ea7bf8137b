/*
 * Sends a conversation to the chat completions endpoint and returns the answer as a stream of
 * items. The constructor prepares the options once; chat then builds the body, posts it through
 * send_with_retry and hands the response to the event parser. Both outcomes pass through redaction
 * with the API key.
 */
#include "llm/openai_chat/provider.hpp"

#include <utility>

#include "llm/openai_chat/event_parser.hpp"
#include "llm/redaction.hpp"
#include "llm/request_helpers.hpp"
#include "llm/send.hpp"

namespace zarn::llm::openai_chat {

OpenAiChatProvider::OpenAiChatProvider(OpenAiChatProviderOptions options) : options_(std::move(options)) {
  prepare_openai_options(options_);
}

std::string OpenAiChatProvider::request_body(std::span<const ChatMessage> messages,
                                             std::span<const tools::ToolDefinition> tools,
                                             const config::SamplingConfig& sampling) const {
  return write_openai_chat_body(openai_request_options(options_), messages, tools, sampling);
}

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> OpenAiChatProvider::chat(
                  std::span<const ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                  const config::SamplingConfig& sampling, const RetryCallback& on_status, std::stop_token stop) const {
  const std::string& secret = options_.api_key;
  auto response = send_with_retry(
      openai_send_request(options_, url(), "OpenAI", request_body(messages, tools, sampling), on_status, std::move(stop)));
  // This covers failures before a stream exists; those met while reading the body arrive as Error
  // items in the stream.
  if (!response) return redact_chat_result(std::unexpected(response.error()), secret);
  return redact_chat_result(parse_openai_chat_sse(std::move(*response)), secret);
}

}  // namespace zarn::llm::openai_chat
