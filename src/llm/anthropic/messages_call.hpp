#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "llm/provider.hpp"
#include "llm/send.hpp"

// The send step both Messages providers share: send with retries, then stream the answer.
namespace zarn::llm::anthropic {

// Any failure text that would show `secret` (a server echoing the key, say) has it masked.
std::expected<std::unique_ptr<LlmStream>, LlmError> send_messages_request(const SendRequest& request,
                                                                          std::string_view secret);

}  // namespace zarn::llm::anthropic
