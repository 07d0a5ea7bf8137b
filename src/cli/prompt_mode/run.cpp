#include "cli/prompt_mode/run.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>
#include <vector>

#include "cli/command_line_definition.hpp"
#include "cli/prompt_mode/piped_input.hpp"
#include "cli/prompt_mode/sinks.hpp"
#include "config/instructions.hpp"
#include "config/load.hpp"
#include "core/agent/init.hpp"
#include "core/meeting/meeting.hpp"
#include "core/router.hpp"
#include "core/sub_agent/run_agent_tool.hpp"
#include "tools/mcp/manager.hpp"

namespace zarn::cli::prompt_mode {
namespace {

void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int run_prompt_mode(config::LoadedConfig config, std::filesystem::path working_directory, std::string prompt,
                    bool json, bool approval_mode_given) {
  return run_prompt_mode_with(PromptModeIo{.input_fd = STDIN_FILENO, .streams = process_streams()},
                              std::move(config), std::move(working_directory), std::move(prompt), json,
                              approval_mode_given);
}

int run_prompt_mode_with(const PromptModeIo& io, config::LoadedConfig config, std::filesystem::path working_directory,
                         std::string prompt, bool json, bool approval_mode_given) {
  std::FILE* err = io.streams.err;
  config::fill_reply_order(config);
  std::vector<std::string> configured;
  for (const auto& agent : config.agents) configured.push_back(agent.name);

  auto parsed = core::parse_addressing(prompt, configured);
  if (!parsed) {
    say(err, fmt::format("Error: {}\n", parsed.error().message()));
    return 2;
  }
  if (parsed->target.kind == core::AddressTarget::Kind::Unaddressed) {
    say(err, "Error: Prompt mode requires @agent or @all addressing\n");
    return 2;
  }
  std::string final_prompt = prompt_with_piped_input(io.input_fd, prompt, err);

  core::agent::AgentSetup setup = core::agent::init_agents(config, working_directory);
  if (setup.agents.empty()) {
    std::string text = "Error: No agents could be initialized\n";
    for (const auto& warning : setup.warnings) text += fmt::format("  {}\n", warning);
    say(err, text);
    return 2;
  }
  // Without a mode on the command line nothing may stop for consent; the chain's own questions
  // (protected paths, ask rules) still come and are denied.
  if (!approval_mode_given) {
    for (auto& [name, agent] : setup.agents) agent.approval_mode = config::ApprovalMode::FullAuto;
  }
  // Released on every return below, which shuts the servers down once their tools are gone too.
  std::optional<tools::mcp::McpManager> mcp;
  if (!config.mcp_servers.empty()) {
    mcp = tools::mcp::start_mcp_servers(config.mcp_servers, tools::mcp::McpStartOptions{.client_version = std::string(kVersion)});
    for (const auto& message : mcp->messages) say(err, fmt::format("Warning: {}\n", message));
    if (!mcp->servers.empty()) {
      for (auto& [name, agent] : setup.agents) {
        // Each agent gets its own tool objects, and only into a set nobody else holds yet.
        if (agent.config.tools && agent.tool_set && agent.tool_set.use_count() == 1) {
          tools::mcp::register_mcp_tools(mcp->servers, *agent.tool_set);
        }
      }
    }
  }
  // After the approval modes and the MCP tools: the tool copies the agent's mode, and only a tool
  // set nobody holds yet can take it.
  if (config.settings.sub_agent_enabled && !setup.sub_agents.empty()) {
    core::sub_agent::build_run_agent_tool(setup.agents, setup.sub_agents);
  }
  auto instructions = config::load_project_instructions(working_directory);

  auto sink = make_prompt_sink(json, io.streams);
  core::meeting::Meeting meeting(
      config, setup,
      core::meeting::MeetingOptions{.working_directory = working_directory, .project_instructions = std::move(instructions)},
      *sink);
  // Running nobody is not a success: when no addressed agent was built, they are named.
  auto submitted = meeting.submit(*parsed, std::move(final_prompt));
  if (!submitted) {
    const auto& unavailable = submitted.error().unavailable;
    if (!unavailable.empty()) say(err, fmt::format("Warning: Agent unavailable: {}\n", fmt::join(unavailable, ", ")));
    say(err, fmt::format("Error: {}\n", submitted.error().message()));
    return 2;
  }
  return meeting.run_until_idle().failed_runs > 0 ? 1 : 0;
}

}  // namespace zarn::cli::prompt_mode
