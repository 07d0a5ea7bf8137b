#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/anthropic/request.hpp"
#include "llm/request_test_support.hpp"

namespace zarn::llm::anthropic {

// Every body key but `model`, written and read back as a tree, for tests that look at a part
// of it.
inline nlohmann::json anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                                     std::span<const tools::ToolDefinition> tools,
                                     const config::SamplingConfig& sampling) {
  return body_tree(write_anthropic_body(options, messages, tools, sampling, nlohmann::json::object()));
}

struct ConvertedMessages {
  std::vector<nlohmann::json> messages;
  std::optional<std::string> system;  // every system message, joined with "\n\n"
};

// The body's conversation: other agents' plain turns are labelled "[name] text" under
// `other_agent_role`, the user's "[user] text"; consecutive plain turns of one role merge.
inline ConvertedMessages convert_messages_anthropic(std::span<const ChatMessage> messages, std::string_view own_agent,
                                                    config::OtherAgentRole other_agent_role) {
  AnthropicRequestOptions options;
  options.agent_name = own_agent;
  options.other_agent_role = other_agent_role;
  const nlohmann::json body = anthropic_body(options, messages, {}, {});
  ConvertedMessages converted;
  if (body.contains("messages")) converted.messages = body["messages"].get<std::vector<nlohmann::json>>();
  if (body.contains("system")) converted.system = body["system"].get<std::string>();
  return converted;
}

}  // namespace zarn::llm::anthropic
