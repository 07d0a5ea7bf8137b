/*
 * Sends one Messages request and gives back its answer as a stream, with the credential masked on
 * each way out: the retry notices, the failure and the parsed answer.
 */
#include "llm/anthropic/messages_call.hpp"

#include <utility>

#include "llm/anthropic/event_parser.hpp"
#include "llm/redaction.hpp"

namespace zarn::llm::anthropic {

[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> send_messages_request(SendRequest request) {
  const std::string secret(secret_of(request.auth));
  const RetryCallback on_status = std::move(request.on_status);
  // send_with_retry gets the callback only through the request, so the masking wrapper must be in
  // place before the send.
  request.on_status = redact_retry_status(on_status, secret);
  auto response = send_with_retry(request);
  if (!response) return redact_chat_result(std::unexpected(response.error()), secret);
  return redact_chat_result(parse_anthropic_sse(std::move(*response)), secret);
}

AnthropicRequestOptions MessagesClientOptions::request_options() const {
  return {.model = model,
          .agent_name = agent_name,
          .enable_thinking = enable_thinking,
          .enable_web_search = enable_web_search,
          .other_agent_role = other_agent_role,
          .thinking_effort = thinking_effort};
}

}  // namespace zarn::llm::anthropic
