/*
 * Collects a project's sub-agent definitions from the agents directories, in priority order,
 * keeping the first one of each name. Loading from disk and parsing given text both end in
 * definition_from, so they fill a definition by the same rules. A file that fails to load is
 * logged and left out, so callers of discover_sub_agents see no error for it.
 */
#include "core/sub_agent/discovery.hpp"

#include <map>
#include <utility>

#include <sys/stat.h>

#include "core/front_matter.hpp"
#include "core/skill/discovery.hpp"
#include "platform/log/log.hpp"
#include "tools/walk.hpp"

namespace zarn::core::sub_agent {
namespace {

namespace stdfs = std::filesystem;
namespace log = platform::log;

// text_field and count_field are called with these names, so a renamed key must change in both
// places. A file may write maxTurns, but the value is read as max_turns.
constexpr FieldSpec kFields[] = {
    {"name", FieldKind::Text},
    {"description", FieldKind::Text},
    {"color", FieldKind::Text},
    {"max_turns", FieldKind::Count, "maxTurns"},
};

// stat follows links, so an agents directory may be a link. A missing path or a dangling link
// gives false.
bool points_to_directory(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows links too, so a linked definition counts, while a dangling link is dropped here without
// a warning.
bool points_to_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ".md" alone is a hidden file without an extension, as is "x.MD" a different extension.
bool is_candidate(const tools::WalkEntry& entry) {
  if (entry.type != tools::EntryType::File && entry.type != tools::EntryType::Symlink) return false;
  return stdfs::path(entry.name).extension() == ".md" && points_to_regular_file(entry.path());
}

// Answering Skip for each entry keeps the walk out of subdirectories, so only files directly
// inside are collected.
std::vector<stdfs::path> candidates_in(const stdfs::path& directory) {
  std::vector<stdfs::path> files;
  tools::walk_tree(directory, [&](const tools::WalkEntry& entry) {
    if (is_candidate(entry)) files.push_back(entry.path());
    return tools::WalkStep::Skip;
  });
  return files;
}

constexpr DefinitionTexts kTexts{.read_failed = "failed to read file: ",
                                 .no_front_matter = "no YAML frontmatter found",
                                 .invalid_yaml = "invalid YAML: "};

// Takes the loaded file by value so that its strings can be moved out. A missing color stays
// nullopt and a missing max_turns becomes 30.
[[nodiscard]] std::expected<SubAgentDefinition, std::string> definition_from(
    std::expected<DefinitionFile, std::string> file, const stdfs::path& path) {
  if (!file) return std::unexpected(std::move(file.error()));
  SubAgentDefinition definition;
  definition.name = std::move(file->name);
  definition.description = std::move(file->description);
  definition.system_prompt = std::move(file->body);
  definition.path = path;
  definition.color = text_field(file->fields, "color");
  definition.max_turns = count_field(file->fields, "max_turns").value_or(kDefaultMaxTurns);
  return definition;
}

}  // namespace

[[nodiscard]] std::expected<SubAgentDefinition, std::string> load_sub_agent_definition(const stdfs::path& path) {
  return definition_from(load_definition_file(path, kFields, kTexts), path);
}

[[nodiscard]] std::expected<SubAgentDefinition, std::string> parse_sub_agent_file(std::string_view text,
                                                                                 const stdfs::path& path) {
  return definition_from(parse_definition_text(text, kFields, kTexts), path);
}

std::vector<SubAgentDefinition> discover_sub_agents(const stdfs::path& project) {
  std::map<std::string, SubAgentDefinition> by_name;
  for (const auto& directory : skill::skill_search_dirs(project, "agents")) {
    // An absent directory is normal and is passed over silently.
    if (!points_to_directory(directory)) continue;
    for (const auto& file : candidates_in(directory)) {
      auto definition = load_sub_agent_definition(file);
      if (!definition) {
        log::warn(kLogTarget, "failed to parse sub-agent definition, skipping",
                  {{"path", file.string()}, {"error", definition.error()}});
        continue;
      }
      // Directories come in priority order, so the entry already stored wins. This also settles
      // two files of one name in the same directory, where the first one walked is kept.
      const auto existing = by_name.find(definition->name);
      if (existing != by_name.end()) {
        log::warn(kLogTarget, "sub-agent name collision, keeping higher-priority version",
                  {{"agent_name", definition->name},
                   {"shadowed_by", existing->second.path.string()},
                   {"new_location", file.string()}});
        continue;
      }
      // The key needs its own copy, because the definition is moved into the map with its name.
      std::string name = definition->name;
      by_name.emplace(std::move(name), std::move(*definition));
    }
  }
  std::vector<SubAgentDefinition> definitions;
  definitions.reserve(by_name.size());
  // The map iterates by key, which gives the order by name; the comparison is by bytes, so "Zed"
  // comes before "alice".
  for (auto& [name, definition] : by_name) definitions.push_back(std::move(definition));
  return definitions;
}

}  // namespace zarn::core::sub_agent
