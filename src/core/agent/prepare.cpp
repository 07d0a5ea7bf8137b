/*
 * Gathers what an agent needs for one turn and hands it to a run that reports through an event
 * channel. spawn_agent_turn opens the channel and queues RunStarted, has prepare_turn_inputs build
 * the conversation and copy the settings, then adds the sender, stop token and journal before
 * spawn_run takes the whole. The agent and the history are read, not changed.
 */
#include "core/agent/prepare.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/agent/history_view.hpp"

namespace zarn::core::agent {

RunInputs prepare_turn_inputs(const Agent& agent, std::span<const llm::ChatMessage> history,
                              TurnPromptInputs prompt_inputs, const std::optional<std::vector<std::string>>& hidden_tools) {
  std::vector<llm::ChatMessage> conversation;
  // One slot more than the history, for the system message that may come first.
  conversation.reserve(history.size() + 1);
  if (auto prompt = build_system_prompt(agent, prompt_inputs)) {
    llm::ChatMessage system;
    system.role = llm::MessageRole::System;
    system.content = std::move(*prompt);
    system.created_at = std::chrono::system_clock::now();
    conversation.push_back(std::move(system));
  }
  // The braces build a new container from the span, so the view can replace messages while the
  // caller's history stays as it was.
  auto view = prepare_agent_history({history.begin(), history.end()}, agent.config.name);
  std::move(view.begin(), view.end(), std::back_inserter(conversation));

  // Missing sampling becomes a default SamplingConfig and missing hidden tools an empty list. The
  // whisper targets may be moved out here because the prompt above has already read them.
  return RunInputs{
      .sampling = agent.config.sampling.value_or(config::SamplingConfig{}),
      .excluded_tools = hidden_tools.value_or(std::vector<std::string>{}),
      .agent_name = agent.config.name,
      .rules = agent.rules,
      .workspace_root = agent.workspace_root,
      .conversation = std::move(conversation),
      .whisper_targets = std::move(prompt_inputs.whisper_targets),
      .events = {},
      .tools = agent.tool_set,
      .provider = agent.provider_client,
      .session_approvals = agent.session_approvals,
      .max_tool_rounds = kDefaultMaxToolRounds,
      .approval_mode = agent.approval_mode,
      .worker_threads = agent.worker_threads,
  };
}

EventReceiver spawn_agent_turn(const Agent& agent, std::span<const llm::ChatMessage> history,
                               const std::optional<std::string>& project_instructions,
                               const std::optional<std::vector<OtherAgent>>& other_agents,
                               std::optional<std::vector<std::string>> whisper_targets,
                               const std::optional<std::vector<std::string>>& hidden_tools,
                               std::stop_token stop, SharedRunJournal journal) {
  auto [events, receiver] = make_event_channel();
  // Before anything else, so it is the first event whatever the run does.
  events.send(RunStarted{agent.config.name, agent.config.display_name, agent.config.color});

  RunInputs inputs = prepare_turn_inputs(agent, history,
                                         TurnPromptInputs{.project_instructions = project_instructions,
                                                          .other_agents = other_agents,
                                                          .whisper_targets = std::move(whisper_targets)},
                                         hidden_tools);
  // Fills the field prepare_turn_inputs left empty; the sender must be in place before the run
  // starts.
  inputs.events = std::move(events);
  inputs.stop = std::move(stop);
  inputs.journal = std::move(journal);
  spawn_run(std::move(inputs));
  // receiver is a structured binding, which a plain return would not move implicitly.
  return std::move(receiver);
}

}  // namespace zarn::core::agent
