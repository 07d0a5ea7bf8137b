#pragma once

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "llm/anthropic/request.hpp"
#include "platform/json/json.hpp"

namespace zarn::llm::anthropic {

// Every body key but `model`, written and read back as a tree, for tests that look at a part
// of it.
inline nlohmann::json anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                                     std::span<const tools::ToolDefinition> tools,
                                     const config::SamplingConfig& sampling) {
  auto parsed =
      platform::json::parse_json(write_anthropic_body(options, messages, tools, sampling, nlohmann::json::object()));
  return parsed ? std::move(*parsed) : nlohmann::json();
}

}  // namespace zarn::llm::anthropic
