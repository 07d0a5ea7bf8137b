#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/agent/init.hpp"

// The system prompt of one turn, rebuilt at every turn so that it carries the current hour and
// the current memory files:
//   project instructions, skills block, sub-agents block, memory section, identity block
// joined by blank lines, each only when present.
//
//   auto prompt = build_system_prompt(agent, {.project_instructions = instructions,
//                                             .other_agents = others, .whisper_targets = targets});
namespace zarn::core::agent {

struct OtherAgent {
  std::string name;
  std::string display_name;
};

struct TurnPromptInputs {
  std::optional<std::string> project_instructions{};  // a given empty text still makes a block
  std::optional<std::vector<OtherAgent>> other_agents{};  // absent or empty: not told about others
  std::optional<std::vector<std::string>> whisper_targets{};  // present: the turn answers a whisper
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// "2026-12-14 11:00 (Monday)": the local hour in the zone $TZ names (re-read at every call, else
// the system's zone), the weekday in English whatever the locale.
std::string local_date_line(std::chrono::system_clock::time_point now);

// Who the agent is, the date, the language, the other agents, the whisper and the custom prompt.
std::string build_identity_block(const Agent& agent, const TurnPromptInputs& inputs);

// Creates the memory directories as a side effect when the agent has a workspace. Never empty in
// practice (the identity block is always there); absent only when no part is present.
std::optional<std::string> build_system_prompt(const Agent& agent, const TurnPromptInputs& inputs);

}  // namespace zarn::core::agent
