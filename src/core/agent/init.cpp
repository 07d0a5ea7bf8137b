/*
 * Turns the merged configuration into ready agents, each with its own provider client and tool
 * set. Key variables are withheld from child processes first, then skills and sub-agents are
 * discovered, then the values common to all agents are computed once, and finally each configured
 * entry is built in order. An entry that cannot be built yields a warning text through
 * std::expected instead of an exception, and the loop goes on with the next one. The prompt blocks
 * are built from the same discovered lists that the setup returns.
 */
#include "core/agent/init.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <string_view>
#include <utility>

#include "llm/provider_factory.hpp"
#include "platform/fs/error_text.hpp"
#include "platform/http/client.hpp"
#include "platform/process/child_environment.hpp"
#include "platform/text/utf8.hpp"
#include "tools/builtin/builtin_tool_set.hpp"

namespace zarn::core::agent {
namespace {

namespace stdfs = std::filesystem;
using config::AgentConfig;
using config::ProviderConfig;
using config::ProviderType;

// Either the value or the complete skip warning of the entry.
template <class T>
using OrWarning = std::expected<T, std::string>;

// Ends with the opening tag that build_skills_prompt closes. The text sends the model to the
// activate_skill tool by name, so the two must stay in step.
constexpr std::string_view kSkillsIntro =
    "The following skills provide specialized instructions for specific tasks.\n"
    "When a task matches a skill's description, call the activate_skill tool with the skill's name to load its "
    "full instructions.\n\n<available-skills>\n";

bool is_set_and_non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// A literal api_key decides the matter as soon as it is present, even when empty: the environment
// is consulted only when the field is absent. The error already carries the full warning, so
// callers pass it on unchanged.
OrWarning<std::string> resolve_api_key(const AgentConfig& entry, const ProviderConfig& provider) {
  if (provider.api_key) {
    if (provider.api_key->empty()) return std::unexpected(fmt::format("Agent '{}': api_key is empty, skipped", entry.name));
    return *provider.api_key;
  }
  if (!provider.api_key_env) {
    return std::unexpected(fmt::format("Agent '{}': no api_key or api_key_env configured, skipped", entry.name));
  }
  const char* value = std::getenv(provider.api_key_env->c_str());
  // The null test must come first, since the other two read through the pointer. Unset, empty and
  // non-UTF-8 values share one warning, which names the variable but does not show its value.
  if (value == nullptr || *value == '\0' || !platform::text::is_valid_utf8(value)) {
    return std::unexpected(
        fmt::format("Agent '{}': env var '{}' not set or empty, skipped", entry.name, *provider.api_key_env));
  }
  // Copies the text, because the buffer getenv returns belongs to the environment and may change
  // later.
  return std::string(value);
}

// Other provider types pass untouched. The project is tested before the location, so an entry
// lacking both still gets a single warning, about the project.
OrWarning<void> check_vertex_fields(const AgentConfig& entry, const ProviderConfig& provider) {
  if (provider.type != ProviderType::VertexAnthropic) return {};
  if (!is_set_and_non_empty(provider.vertex_project)) {
    return std::unexpected(fmt::format("Agent '{}': vertex_project missing for vertex-anthropic provider '{}', skipped",
                                       entry.name, entry.provider));
  }
  if (!is_set_and_non_empty(provider.vertex_location)) {
    return std::unexpected(fmt::format(
        "Agent '{}': vertex_location missing for vertex-anthropic provider '{}', skipped", entry.name, entry.provider));
  }
  return {};
}

tools::builtin::SkillPathMap skill_path_map(const std::vector<skill::Skill>& skills) {
  tools::builtin::SkillPathMap map;
  // emplace keeps the first entry for a name, so with duplicates the earlier skill in the list
  // supplies the paths.
  for (const auto& skill : skills) map.emplace(skill.name, tools::builtin::SkillPaths{skill.location, skill.directory});
  return map;
}

// What every agent of the call shares, computed once.
struct Common {
  // These two are references into the arguments of init_agents, so a Common must not outlive that
  // call. The remaining members are owned and are copied into each agent.
  const config::LoadedConfig& config;
  const std::optional<stdfs::path>& project_dir;
  std::string workspace_root;
  std::optional<std::string> skills_prompt;
  std::optional<std::string> sub_agents_prompt;
  tools::builtin::SkillPathMap skill_paths;
  SharedSessionApprovals session_approvals;
};

// Checks run from provider lookup to key to vertex fields and stop at the first failure, which
// gives at most one warning per entry. The client is made only after all of them pass.
OrWarning<Agent> build_agent(const AgentConfig& entry, const Common& common) {
  const auto found = common.config.providers.find(entry.provider);
  if (found == common.config.providers.end()) {
    return std::unexpected(fmt::format("Agent '{}': provider '{}' not found, skipped", entry.name, entry.provider));
  }
  const ProviderConfig& provider = found->second;
  auto api_key = resolve_api_key(entry, provider);
  if (!api_key) return std::unexpected(std::move(api_key.error()));
  if (auto vertex = check_vertex_fields(entry, provider); !vertex) return std::unexpected(std::move(vertex.error()));
  llm::SharedProvider client = llm::make_provider(entry, provider, std::move(*api_key), common.config.settings);

  std::shared_ptr<tools::ToolSet> tool_set;
  // Built anew for each agent and not kept in Common, so that adding a tool to one agent leaves
  // the others alone.
  if (entry.tools && common.project_dir) {
    tool_set = tools::builtin::build_builtin_tool_set(*common.project_dir, common.config.settings.restrict_workspace,
                                             common.skill_paths, {},
                                             common.config.settings.worker_threads);
  } else {
    // An agent without tools gets an empty set, not a null pointer, so callers can read or extend
    // it without a special case.
    tool_set = std::make_shared<tools::ToolSet>();
  }

  return Agent{
      .config = entry,
      .rules = common.config.rules,
      .workspace_root = common.workspace_root,
      .skills_prompt = common.skills_prompt,
      .sub_agents_prompt = common.sub_agents_prompt,
      .language = common.config.settings.language,
      .provider_client = std::move(client),
      .tool_set = std::move(tool_set),
      .session_approvals = common.session_approvals,
      .other_agent_role = common.config.settings.other_agent_role,
      .approval_mode = common.config.settings.approval_mode,
      .worker_threads = common.config.settings.worker_threads,
  };
}

}  // namespace

std::vector<std::string> provider_key_variables(const config::ProviderMap& providers) {
  std::vector<std::string> names;
  for (const auto& [name, provider] : providers) {
    if (!provider.api_key_env || provider.api_key_env->empty()) continue;
    // A linear search keeps the order of first appearance: ZARN_A, ZARN_BOTH, ZARN_A gives ZARN_A,
    // ZARN_BOTH.
    if (std::ranges::find(names, *provider.api_key_env) == names.end()) names.push_back(*provider.api_key_env);
  }
  return names;
}

std::optional<std::string> build_skills_prompt(const std::vector<skill::Skill>& skills) {
  if (skills.empty()) return std::nullopt;
  std::string block(kSkillsIntro);
  for (const auto& skill : skills) {
    std::string location = platform::fs::display_path(skill.location);
    // Gives the prompt one path style on every platform: C:\work\SKILL.md is listed as
    // C:/work/SKILL.md.
    std::replace(location.begin(), location.end(), '\\', '/');
    block += fmt::format("  <skill name=\"{}\" location=\"{}\">\n    {}\n  </skill>\n", skill.name, location,
                         skill.description);
  }
  block += "</available-skills>";
  return block;
}

std::optional<std::string> build_sub_agents_prompt(const std::vector<sub_agent::SubAgentDefinition>& definitions) {
  if (definitions.empty()) return std::nullopt;
  std::string block = "<available-sub-agents>";
  for (const auto& definition : definitions) {
    // Each entry starts with its line break instead of ending with one, so the closing tag brings
    // its own.
    block += fmt::format("\n  <agent name=\"{}\">{}</agent>", definition.name, definition.description);
  }
  block += "\n</available-sub-agents>";
  return block;
}

AgentSetup init_agents(const config::LoadedConfig& config, std::optional<std::filesystem::path> project_dir) {
  // Before any child starts: tool commands, custom command steps and servers alike.
  platform::process::withhold_from_children(provider_key_variables(config.providers));
  AgentSetup setup;
  // Discovery must finish before Common is filled below, because the prompt blocks and the skill
  // path map are derived from these lists.
  if (config.skills.enabled && project_dir) {
    const std::vector<stdfs::path> extra_paths(config.skills.extra_paths.begin(), config.skills.extra_paths.end());
    setup.skills = skill::discover_skills(*project_dir, extra_paths);
  }
  if (config.settings.sub_agent_enabled && project_dir) setup.sub_agents = sub_agent::discover_sub_agents(*project_dir);

  // Holds one reference to the session approvals until the function returns; after that only the
  // agents hold them.
  const Common common{
      .config = config,
      .project_dir = project_dir,
      .workspace_root = project_dir ? platform::fs::display_path(*project_dir) : std::string(),
      .skills_prompt = build_skills_prompt(setup.skills),
      .sub_agents_prompt = build_sub_agents_prompt(setup.sub_agents),
      .skill_paths = skill_path_map(setup.skills),
      .session_approvals = make_session_approvals(),
  };
  for (const auto& entry : config.agents) {
    auto agent = build_agent(entry, common);
    if (!agent) {
      setup.warnings.push_back(std::move(agent.error()));
      continue;
    }
    // A later entry with the same name replaces the earlier agent, but only when it was built
    // successfully; a failing duplicate adds its warning and leaves the earlier agent in place.
    setup.agents.insert_or_assign(entry.name, std::move(*agent));
  }
  return setup;
}

}  // namespace zarn::core::agent
