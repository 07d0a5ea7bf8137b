#pragma once

#include <optional>
#include <string>

#include "config/records.hpp"

namespace zarn::llm {

// What the body of either OpenAI request (Chat Completions or Responses) depends on besides the
// call's arguments.
struct OpenAiRequestOptions {
  std::string model{};
  std::string agent_name{};  // tells this agent's own turns from the others'
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  bool enable_thinking = false;
  bool enable_web_search = false;
  std::optional<config::ThinkingEffort> thinking_effort{};
};

}  // namespace zarn::llm
