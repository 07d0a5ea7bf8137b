#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/agent/init.hpp"
#include "core/agent/prepare_prompt.hpp"
#include "core/agent/run.hpp"
#include "core/event.hpp"
#include "llm/message.hpp"

// Starting one agent's turn: RunStarted is queued before anything else is computed, then the
// system prompt and the agent's view of the history go to a detached run.
//
//   EventReceiver events = spawn_agent_turn(agent, history, instructions, others, targets, std::nullopt);
//   while (auto event = events.recv()) show(*event);   // RunStarted first, one final event last
namespace zarn::core::agent {

// The run's inputs without its event sender: the system message (when there is a prompt) followed
// by the agent's view of `history`, and copies of what the run needs of the agent.
RunInputs prepare_turn_inputs(const Agent& agent, std::span<const llm::ChatMessage> history,
                              TurnPromptInputs prompt_inputs, const std::optional<std::vector<std::string>>& hidden_tools);

// Never fails: the caller always gets a receiver, and a run that fails at once still reports
// RunStarted first. `hidden_tools` are not offered to the model in this run; `journal`, when
// given, receives what the run does as it goes.
EventReceiver spawn_agent_turn(const Agent& agent, std::span<const llm::ChatMessage> history,
                               const std::optional<std::string>& project_instructions,
                               const std::optional<std::vector<OtherAgent>>& other_agents,
                               std::optional<std::vector<std::string>> whisper_targets,
                               const std::optional<std::vector<std::string>>& hidden_tools,
                               std::stop_token stop = {}, SharedRunJournal journal = {});

}  // namespace zarn::core::agent
