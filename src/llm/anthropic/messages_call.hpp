#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "llm/provider.hpp"
#include "llm/send.hpp"

// The send step both Messages providers share: send with retries, then stream the answer.
namespace zarn::llm::anthropic {

// Every text that leaves it (the failure, the stream's error items and refusals, the retry
// notices given to request.on_status) has the request's key or token masked.
[[nodiscard]] std::expected<std::unique_ptr<LlmStream>, LlmError> send_messages_request(SendRequest request);

}  // namespace zarn::llm::anthropic
