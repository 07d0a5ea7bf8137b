#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/records.hpp"
#include "llm/message.hpp"
#include "tools/definition.hpp"

// The Messages request body, shared by the Anthropic API and Claude on Vertex AI.
//
//   AnthropicRequestOptions options{.model = "claude-sonnet-4-6", .agent_name = "alice"};
//   std::string wire = write_anthropic_body(options, history, tools, agent.sampling,
//                                           {{"model", options.model}});  // Vertex: in the URL
namespace zarn::llm::anthropic {

// What the body depends on besides the call's arguments.
struct AnthropicRequestOptions {
  std::string model;
  std::string agent_name;  // tells this agent's own turns from the others'
  bool enable_thinking = false;
  bool enable_web_search = false;
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  std::optional<config::ThinkingEffort> thinking_effort{};
};

// Always max_tokens; temperature, top_p, top_k and stop_sequences as the model allows them.
// Logs a warning when configured values are ignored or overridden.
nlohmann::json anthropic_sampling_params(const config::SamplingConfig& sampling, std::string_view model,
                                         bool enable_thinking);

std::optional<nlohmann::json> anthropic_thinking_param(bool enable_thinking,
                                                       std::optional<config::ThinkingEffort> effort,
                                                       std::string_view model);
std::optional<nlohmann::json> anthropic_output_config(bool enable_thinking,
                                                      std::optional<config::ThinkingEffort> effort,
                                                      std::string_view model);

std::vector<nlohmann::json> anthropic_tool_defs(std::span<const tools::ToolDefinition> tools);

// True when the model id names Claude 4.`minor` or later ("claude-opus-4-6", "claude-haiku-4-5@2025…").
bool claude_version_at_least(std::string_view model, std::uint32_t minor);

// Every body key but `model`, with `extra_keys` added, as compact JSON with sorted keys: what
// goes on the wire. Image data is encoded straight into the text (a few screenshots outweigh a long conversation).
std::string write_anthropic_body(const AnthropicRequestOptions& options, std::span<const ChatMessage> messages,
                                 std::span<const tools::ToolDefinition> tools, const config::SamplingConfig& sampling,
                                 const nlohmann::json& extra_keys);

}  // namespace zarn::llm::anthropic
