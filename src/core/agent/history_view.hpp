#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "llm/message.hpp"

// What one agent's provider is sent of the shared history: whispers that leave the agent out
// keep their place but lose their content, superseded tool calls are pruned, and other agents'
// tool turns are folded into one assistant text each, so only the agent's own calls and results
// stay structured.
//
//   auto messages = prepare_agent_history(shared_history, agent.name);  // a copy goes in
//   messages.insert(messages.begin(), system_message);
//
// Other agents' messages stay assistant messages carrying their author's name; the provider
// layer presents them in the configured `other_agent_role` and labels them.
namespace zarn::core::agent {

// `now` stamps the folded messages. Names compare exactly.
std::vector<llm::ChatMessage> prepare_agent_history(
    std::vector<llm::ChatMessage> history, std::string_view agent,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What stands between the parentheses of a folded call: members in key order, the first as its
// value alone, the rest as key=value; strings in double quotes with nothing escaped.
//   {"path":"src","pattern":"*.rs"}  ->  "src", pattern="*.rs"
std::string render_tool_args(const nlohmann::json& arguments);

}  // namespace zarn::core::agent
