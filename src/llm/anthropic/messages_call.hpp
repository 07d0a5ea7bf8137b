#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <optional>

#include "config/records.hpp"
#include "llm/anthropic/request.hpp"
#include "llm/provider.hpp"
#include "llm/send.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/clock.hpp"

// What both Messages providers share: their settings and the send step (send with retries,
// then stream the answer).
namespace zarn::llm::anthropic {

struct MessagesClientOptions {
  std::string agent_name;
  std::string model;
  std::string api_key;                      // the x-api-key, or Vertex AI's bearer token
  platform::http::Headers extra_headers{};  // sent after the fixed headers, in this order
  config::RetryConfig retry{};
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<config::ThinkingEffort> thinking_effort{};
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  std::shared_ptr<const platform::http::HttpClient> client{};  // null: a client of its own
  const platform::runtime::Clock* clock = nullptr;             // waits between retries; null: system

  // The request body's settings.
  AnthropicRequestOptions request_options() const;
};

// Every text that leaves it (the failure, the stream's error items and refusals, the retry
// notices given to request.on_status) has the request's key or token masked.
[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> send_messages_request(SendRequest request);

}  // namespace zarn::llm::anthropic
