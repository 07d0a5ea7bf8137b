#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/init.hpp"
#include "core/persistence/timestamp.hpp"
#include "tools/mcp/manager.hpp"

// What a meeting needs before its first message, built the same way for every front end: the
// agents, the MCP servers' tools in each agent's own tool set, `run_agent`, the project
// instructions and the session id. The meeting keeps it.
//
//   MeetingSetup setup = set_up_meeting(config, {.working_directory = cwd, .mcp = {.client_version = v}});
//   if (setup.agents.agents.empty()) return fail(setup.warnings);
//   Meeting meeting(config, std::move(setup), {.working_directory = cwd}, sink);
//
// A front end that starts the servers only once it is up defers that step and takes it later:
//
//   Meeting meeting(config, set_up_meeting(config, {..., .defer_tools = true}), options, sink);
//   ...
//   for (auto& line : meeting.start_tools(mcp_options)) warn(line);
namespace zarn::core::meeting {

struct MeetingSetup {
  agent::AgentSetup agents{};
  // The started servers, kept until the meeting ends; after `agents`, so that it goes first.
  std::optional<tools::mcp::McpManager> mcp{};
  std::optional<std::string> project_instructions{};
  // An AGENTS.md that could not be read; the instructions hold the others.
  std::optional<std::string> instructions_failure{};
  std::string session_id{};  // empty when the meeting draws it at its first save
  persistence::Timestamp created_at{};
  std::vector<std::string> warnings{};  // in order: the agents' set-up, then the servers that failed
};

struct SetUpOptions {
  std::filesystem::path working_directory{};
  // Given to every agent before the tools are built, since `run_agent` copies the agent's mode.
  std::optional<config::ApprovalMode> approval_mode{};
  tools::mcp::McpStartOptions mcp{};
  // The caller calls add_meeting_tools itself, when it is ready to start the servers.
  bool defer_tools = false;
  // Leave the id to the meeting's first save, so a set-up that ends early never draws one.
  bool session_id_at_first_save = false;
  // Where random UUID texts come from; the id is the first 8 characters of one no session has.
  std::function<std::string()> draw_uuid{};
};

// Never fails: unusable agents and servers become warnings. Without any built agent no server
// is started.
MeetingSetup set_up_meeting(const config::LoadedConfig& config, const SetUpOptions& options);

// Starts the configured servers into `mcp` (shutting down a manager held there first),
// registers their tools into every agent with tools whose set nobody else holds yet, then adds
// `run_agent` when sub-agents are defined. Returns one warning per server that failed.
std::vector<std::string> add_meeting_tools(agent::AgentSetup& agents, std::optional<tools::mcp::McpManager>& mcp,
                                           const config::LoadedConfig& config,
                                           const tools::mcp::McpStartOptions& options);

}  // namespace zarn::core::meeting
