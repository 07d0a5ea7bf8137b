#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/turn_context.hpp"
#include "core/event.hpp"
#include "core/session_approvals.hpp"
#include "llm/message.hpp"
#include "llm/provider.hpp"
#include "tools/tool_set.hpp"

// One agent run on its own thread, from the first provider request to its final event.
//
//   auto [events, receiver] = make_event_channel();
//   events.send(RunStarted{agent.name, agent.display_name, agent.color});
//   spawn_run(RunInputs{.agent_name = agent.name, ..., .events = std::move(events), ...});
//   return receiver;   // the run is detached; dropping the receiver abandons it
namespace zarn::core::agent {

// Everything a run owns, moved into its thread.
struct RunInputs {
  config::SamplingConfig sampling{};
  std::vector<std::string> excluded_tools{};  // offered to the model no more; still callable
  std::string agent_name{};
  config::PermissionRules rules{};
  std::string workspace_root{};
  std::vector<llm::ChatMessage> conversation{};  // system prompt first
  std::optional<std::vector<std::string>> whisper_targets{};
  EventSender events{};
  SharedToolSet tools{};
  llm::SharedProvider provider{};
  SharedSessionApprovals session_approvals{};
  std::uint32_t max_tool_rounds = kDefaultMaxToolRounds;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  std::stop_token stop{};  // the owner's cancel: a tool call still running ends with it
  std::uint64_t worker_threads = kDefaultWorkerThreads;
  SharedRunJournal journal{};  // shared with the owner, who reads what a stopped run did
};


// Copies of the definitions whose names are not excluded, in registration order.
std::vector<tools::ToolDefinition> filter_tool_definitions(std::span<const tools::ToolDefinition> definitions,
                                                           std::span<const std::string> excluded_tools);

// The retry callback of a run: one Retrying event per retry, on its own clone of the sender.
llm::RetryCallback make_retry_reporter(EventSender events);

// The body of a run's thread. Never throws: a failure inside ends the run with TurnError.
void run_agent_task(RunInputs inputs) noexcept;

// Runs run_agent_task on a detached thread of its own and returns at once. When no thread can be
// started the run ends at once with TurnError.
void spawn_run(RunInputs inputs);

}  // namespace zarn::core::agent
