/*
 * Builds what a meeting starts from, in a fixed order: agents, approval modes, MCP servers with
 * their tools, run_agent, project instructions, then the session id. set_up_meeting() does it all
 * in one go, or leaves the tool step to a later add_meeting_tools() call on the same setup.
 * Problems with agents and servers are gathered as warnings, and the rest of the set-up goes on.
 */
#include "core/meeting/set_up.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "config/instructions.hpp"
#include "config/paths.hpp"
#include "core/agent/init.hpp"
#include "core/persistence/store.hpp"
#include "core/persistence/uuid.hpp"
#include "core/sub_agent/run_agent_tool.hpp"
#include "platform/log/log.hpp"

namespace zarn::core::meeting {
namespace {

namespace log = platform::log;
constexpr std::string_view kLogTarget = "zarn_core::meeting";

// An agent is passed over when its config turns tools off, when it has no tool set, or when its
// set has a second owner, who would otherwise see the tools appear too.
void register_into_unshared_sets(const tools::mcp::McpManager& manager, agent::AgentSetup& setup) {
  if (manager.servers.empty()) return;
  for (auto& [name, agent] : setup.agents) {
    // Each agent gets its own tool objects, and only into a set nobody else holds yet.
    if (agent.config.tools && agent.tool_set && agent.tool_set.use_count() == 1) {
      tools::mcp::register_mcp_tools(manager.servers, *agent.tool_set);
    }
  }
  log::info(kLogTarget, fmt::format("MCP: {} server(s) initialized", manager.servers.size()));
}

// An empty draw_uuid selects the overload that brings its own source; a set one makes the id
// predictable.
std::string draw_session_id(const std::filesystem::path& working_directory, const SetUpOptions& options) {
  const std::filesystem::path sessions = config::sessions_directory(working_directory);
  if (options.draw_uuid) return persistence::new_session_id(sessions, options.draw_uuid);
  return persistence::new_session_id(sessions);
}

}  // namespace

std::vector<std::string> add_meeting_tools(agent::AgentSetup& agents, std::optional<tools::mcp::McpManager>& mcp,
                                           const config::LoadedConfig& config,
                                           const tools::mcp::McpStartOptions& options) {
  std::vector<std::string> warnings;
  if (!config.mcp_servers.empty()) {
    tools::mcp::McpManager manager = tools::mcp::start_mcp_servers(config.mcp_servers, options);
    // Copied while the manager is still whole; it is moved into `mcp` below.
    warnings = manager.messages;
    register_into_unshared_sets(manager, agents);
    // Servers held from an earlier call are shut down only after the new ones have started and
    // registered. With no server configured this block is skipped and `mcp` stays as it was.
    if (mcp) tools::mcp::shutdown_mcp_servers(*mcp);
    mcp = std::move(manager);
  }
  // After the approval modes and the MCP tools: the tool copies the agent's mode, and only a tool
  // set nobody holds yet can take it.
  if (config.settings.sub_agent_enabled && !agents.sub_agents.empty()) {
    sub_agent::build_run_agent_tool(agents.agents, agents.sub_agents);
  }
  return warnings;
}

MeetingSetup set_up_meeting(const config::LoadedConfig& config, const SetUpOptions& options) {
  MeetingSetup setup;
  setup.agents = agent::init_agents(config, options.working_directory);
  // Copied, so setup.agents keeps its own list while the server warnings are appended to this one.
  setup.warnings = setup.agents.warnings;
  // Nobody could use the tools: no server is started for them.
  if (!setup.agents.agents.empty()) {
    if (options.approval_mode) {
      for (auto& [name, agent] : setup.agents.agents) agent.approval_mode = *options.approval_mode;
    }
    if (!options.defer_tools) {
      for (std::string& warning : add_meeting_tools(setup.agents, setup.mcp, config, options.mcp)) {
        setup.warnings.push_back(std::move(warning));
      }
    }
  }
  config::ProjectInstructions instructions = config::read_project_instructions(options.working_directory);
  setup.project_instructions = std::move(instructions.text);
  setup.instructions_failure = std::move(instructions.read_failure);
  // When the id is left to the first save, session_id stays empty and created_at keeps its default
  // value.
  if (!options.session_id_at_first_save) {
    setup.session_id = draw_session_id(options.working_directory, options);
    setup.created_at = std::chrono::system_clock::now();
  }
  return setup;
}

}  // namespace zarn::core::meeting
