#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Skills are directories holding a SKILL.md: YAML front matter (name, description, optional
// compatibility and metadata), then the instructions.
//
//   auto skills = discover_skills(cwd, config.skills.extra_paths);
//   auto dirs = skill_search_dirs(cwd, "agents");  // the same places for other definitions
//
// Unusable files are skipped with WARN events of the target below; nothing is returned for them.
namespace zarn::core::skill {

inline constexpr std::string_view kLogTarget = "zarn_core::skill::discovery";

struct Skill {
  std::string name;
  std::string description;
  std::filesystem::path location;   // the SKILL.md, as the search root joined with its relative path
  std::filesystem::path directory;  // the parent of location
  std::optional<std::string> compatibility;
  std::optional<std::map<std::string, std::string>> metadata;
};

// project/.zarn/sub, project/.agents/sub, project/.claude/sub, then the same three under $HOME
// (or $USERPROFILE) when either is set, even to the empty text. Looks at nothing on disk.
std::vector<std::filesystem::path> skill_search_dirs(const std::filesystem::path& project, std::string_view sub);

// Searches the standard directories in priority order, then the extra paths as given (relative
// to the process's working directory). The first skill of a name wins. Sorted by name.
std::vector<Skill> discover_skills(const std::filesystem::path& project,
                                   const std::vector<std::filesystem::path>& extra_paths);

}  // namespace zarn::core::skill
