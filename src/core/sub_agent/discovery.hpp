#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sub-agents are Markdown files in the agents directories (see skill_search_dirs): front matter
// with name, description, optional color and max_turns (alias maxTurns); the body is the
// sub-agent's system prompt.
//
//   auto definitions = discover_sub_agents(cwd);   // bad files are logged and skipped
namespace zarn::core::sub_agent {

inline constexpr std::string_view kLogTarget = "zarn_core::sub_agent::discovery";
inline constexpr std::uint32_t kDefaultMaxTurns = 30;

struct SubAgentDefinition {
  std::string name;  // the key run_agent looks it up by, compared exactly
  std::string description;
  std::string system_prompt;   // the body, unchanged
  std::filesystem::path path;  // as found: the directory joined with the file name
  std::optional<std::string> color;
  std::uint32_t max_turns = kDefaultMaxTurns;
};

// The error is the text the skip warning carries.
[[nodiscard]] std::expected<SubAgentDefinition, std::string> load_sub_agent_definition(const std::filesystem::path& path);

// The *.md files directly inside each agents directory, in priority order; the first definition
// of a name wins. Sorted by name.
std::vector<SubAgentDefinition> discover_sub_agents(const std::filesystem::path& project);

}  // namespace zarn::core::sub_agent
