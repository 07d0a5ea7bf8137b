/*
 * Words the texts the model reads for a denied or cancelled call, and builds the tool-role message
 * that carries such a text or a tool's own result.
 */
#include "core/agent/tool_message.hpp"

#include <chrono>
#include <utility>

namespace zarn::core::agent {

namespace {

// Written by rule_denied_text and stripped by rule_denied_reason; content made with a different
// prefix would give no reason back.
constexpr std::string_view kRuleDeniedPrefix = "Tool denied: ";
constexpr std::string_view kRuleDeniedBare = "Tool denied by rule.";

}  // namespace

std::string rule_denied_text(std::string_view reason) {
  return reason.empty() ? std::string(kRuleDeniedBare) : std::string(kRuleDeniedPrefix) + std::string(reason);
}

// "Tool denied: no rm" gives "no rm", while the bare sentence has no colon and gives an empty
// view. The result points into content and must not outlive it.
std::string_view rule_denied_reason(std::string_view content) {
  return content.starts_with(kRuleDeniedPrefix) ? content.substr(kRuleDeniedPrefix.size()) : std::string_view();
}

std::string user_denied_text(std::string_view tool_name) {
  return "User denied execution of " + std::string(tool_name) + ".";
}

std::string cancelled_text(std::string_view tool_name) {
  return "User cancelled execution of " + std::string(tool_name) + ".";
}

llm::ChatMessage tool_message(std::string tool_call_id, std::string tool_name, platform::text::SharedText content,
                              std::optional<llm::ToolOutcome> outcome) {
  llm::ChatMessage message;
  message.role = llm::MessageRole::Tool;
  message.content = std::move(content);
  message.agent_name = std::move(tool_name);
  message.tool_call_id = std::move(tool_call_id);
  message.tool_outcome = outcome;
  message.created_at = std::chrono::system_clock::now();
  return message;
}

}  // namespace zarn::core::agent
