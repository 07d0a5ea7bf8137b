#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/enums.hpp"
#include "config/records.hpp"
#include "core/agent/turn_context.hpp"
#include "core/session_approvals.hpp"
#include "core/skill/discovery.hpp"
#include "core/sub_agent/discovery.hpp"
#include "llm/provider.hpp"
#include "tools/tool_set.hpp"

// The ready agents of one session, built once from the merged configuration.
//
//   AgentSetup setup = init_agents(config, cwd);
//   for (const auto& warning : setup.warnings) report(warning);
//   for (auto& [name, agent] : setup.agents)
//     register_tool_if_unshared(agent.tool_set, definition, make_tool());  // before the first run
//
// Agents whose provider settings are unusable are left out with one warning each; nothing here
// fails as a whole.
namespace zarn::core::agent {

struct Agent {
  config::AgentConfig config;
  config::PermissionRules rules;
  std::string workspace_root;                    // empty without a project directory
  std::optional<std::string> skills_prompt;      // the same block for every agent
  std::optional<std::string> sub_agents_prompt;  // the same block for every agent
  std::optional<std::string> language;
  llm::SharedProvider provider_client;  // one client per agent, even for a shared provider entry
  // Only holder at the end of init_agents, so tools can still be added; read-only once a run holds it.
  std::shared_ptr<tools::ToolSet> tool_set;
  SharedSessionApprovals session_approvals;  // one object shared by every agent of the setup
  config::OtherAgentRole other_agent_role = config::OtherAgentRole::User;
  config::ApprovalMode approval_mode = config::ApprovalMode::Suggest;
  std::uint64_t worker_threads = kDefaultWorkerThreads;  // settings.worker_threads
};

struct AgentSetup {
  std::vector<std::string> warnings;  // one per skipped [[agents]] entry, in file order
  std::vector<skill::Skill> skills;
  std::vector<sub_agent::SubAgentDefinition> sub_agents;
  std::map<std::string, Agent, std::less<>> agents;  // front ends order them by reply_order
};

// Reads skill and sub-agent definitions and the variables named by api_key_env on the calling
// thread, and withholds those variables from every child the program starts from now on. Without a project directory there are no skills, no sub-agents and no built-in tools.
AgentSetup init_agents(const config::LoadedConfig& config, std::optional<std::filesystem::path> project_dir);

// The variables named by the providers' api_key_env, each once, in provider order: what no child
// may inherit (a provider no agent uses still counts).
std::vector<std::string> provider_key_variables(const config::ProviderMap& providers);

// The blocks every agent's system prompt lists; absent for an empty list.
std::optional<std::string> build_skills_prompt(const std::vector<skill::Skill>& skills);
std::optional<std::string> build_sub_agents_prompt(const std::vector<sub_agent::SubAgentDefinition>& definitions);

}  // namespace zarn::core::agent
