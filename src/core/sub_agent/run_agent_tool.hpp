#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/event.hpp"
#include "core/session_approvals.hpp"
#include "core/sub_agent/discovery.hpp"
#include "llm/provider.hpp"
#include "tools/tool.hpp"
#include "tools/tool_set.hpp"

// The `run_agent` tool: an agent hands a task to a sub-agent, which works through it in a
// conversation of its own with the agent's model, tools and approval settings, and whose final
// answer becomes the tool result.
//
//   build_run_agent_tool(setup.agents, std::move(setup.sub_agents));  // before the first run
//
// One call at a time per tool object: a second call while one runs, from the same round or from
// inside the sub-agent, is refused with "Sub-agent nesting is not allowed".
namespace zarn::core::sub_agent {

inline constexpr std::string_view kRunAgentLogTarget = "zarn_core::sub_agent::run_agent_tool";
inline constexpr std::string_view kNestingText = "Sub-agent nesting is not allowed";
inline constexpr std::string_view kNoOutputText = "(sub-agent produced no output)";

class RunAgentTool final : public tools::Tool {
 public:
  // Inserting a name twice keeps the later definition.
  RunAgentTool(config::SamplingConfig sampling, config::PermissionRules rules, std::string workspace_root,
               SharedSessionApprovals session_approvals, config::ApprovalMode approval_mode,
               std::vector<SubAgentDefinition> sub_agents, llm::SharedProvider provider);

  std::string_view name() const override;
  std::string label() const override;
  bool needs_approval() const override { return false; }
  tools::ToolOperation call(nlohmann::json arguments, const tools::ToolCallContext& context) const override;

  config::SamplingConfig sampling;
  config::PermissionRules rules;
  std::string workspace_root;
  SharedSessionApprovals session_approvals;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  std::uint64_t worker_threads = agent::kDefaultWorkerThreads;  // the calling agent's bound, kept
  std::map<std::string, SubAgentDefinition, std::less<>> sub_agents;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  llm::SharedProvider provider;
};

// The definition shown to the model: the description's list and the `enum` from one walk over
// the tool's sub-agents.
tools::ToolDefinition run_agent_tool_definition(const RunAgentTool& tool);

// Gives every agent with at least one tool definition its own tool; a tool set already shared
// stays as it is. No definitions: nothing changes.
void build_run_agent_tool(std::map<std::string, agent::Agent, std::less<>>& agents,
                          std::vector<SubAgentDefinition> definitions);

// Copies of every definition but run_agent's, in order: a sub-agent is offered no delegation.
std::vector<tools::ToolDefinition> sub_agent_tool_definitions(const std::vector<tools::ToolDefinition>& definitions);

// The body of RunAgentTool::call; blocks until the sub-agent's run has ended. `stop` cancels the
// sub-agent's tool calls.
[[nodiscard]] tools::ToolResult run_sub_agent(const RunAgentTool& tool, nlohmann::json arguments,
                                              const tools::ToolCallContext& context, std::stop_token stop = {});

// Turns the sub-agent's events into progress lines until `relay` ends; approval requests go to
// the parent run unchanged (answered Deny at once when there is no parent).
void forward_sub_agent_progress(EventReceiver relay,
                                std::optional<platform::runtime::ChannelSender<std::string>> progress,
                                std::optional<EventSender> parent);

}  // namespace zarn::core::sub_agent
