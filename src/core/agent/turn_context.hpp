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
#include "core/agent/run_journal.hpp"
#include "core/event.hpp"
#include "core/session_approvals.hpp"
#include "llm/provider.hpp"
#include "tools/tool_set.hpp"

// The record every part of one agent run works with: the turn loop, the tool rounds and the
// approval chain read it; the run task (or a sub-agent's task run) builds it.
namespace zarn::core::agent {

// The engine reads a tool set only; set-up changes it before sharing it.
using SharedToolSet = std::shared_ptr<const tools::ToolSet>;

inline constexpr std::uint32_t kDefaultMaxToolRounds = 25;
// The default of settings.worker_threads: how many calls of one round run at once.
inline constexpr std::uint64_t kDefaultWorkerThreads = 4;

// What the turn loop, the tool rounds and the approval chain read. It borrows from the run's
// owner (RunInputs for a user-addressed run) and must not outlive it.
struct AgentTurnContext {
  std::optional<std::vector<std::string>> whisper_targets;
  const llm::LlmProvider& provider;
  const SharedToolSet& tools;  // a handle, so run_agent calls can take one of their own
  std::vector<tools::ToolDefinition> tool_definitions;
  const config::SamplingConfig& sampling;
  llm::RetryCallback on_status;
  EventSender& events;
  std::string_view agent_name;
  SessionApprovals& session_approvals;
  const config::PermissionRules& rules;
  std::string_view workspace_root;
  std::uint32_t max_tool_rounds = kDefaultMaxToolRounds;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  // Requested when the run is cancelled: a tool call still running ends with it.
  std::stop_token stop{};
  std::uint64_t worker_threads = kDefaultWorkerThreads;  // at least 1
  // What the run has done so far, the answer's text as it streams included; never null.
  SharedRunJournal journal = std::make_shared<RunJournal>();
  // Set by the loop when it sends TurnComplete or TurnError, so a failure after it sends no second.
  bool final_event_sent = false;
};

// Sends TurnComplete or TurnError, marking the context so nothing else ends the run again.
void send_final_event(AgentTurnContext& context, AgentEvent event);

// Nobody reads the run any more: it starts nothing further, so that it does not go on changing
// files.
bool abandoned(const AgentTurnContext& context);

}  // namespace zarn::core::agent
