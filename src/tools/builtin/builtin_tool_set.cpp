/*
 * Assembles the tools of one agent, pairing each definition with a newly made tool object, and
 * recognises such objects by their class. build_builtin_tool_set registers seven tools
 * unconditionally and the skill tool last, only if there are skills. The workspace flag goes to
 * the five file and search tools; the shell gets the root alone and fetch_url just its options.
 */
#include "tools/builtin/builtin_tool_set.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tools/builtin/builtin_definitions.hpp"
#include "tools/builtin/edit_file.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/builtin/grep.hpp"
#include "tools/builtin/read_file.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/builtin/write_file.hpp"

namespace zarn::tools::builtin {

// A new built-in class has to join this chain, or its tools will be reported as foreign.
bool is_builtin_tool(const Tool& tool) {
  // Casting a pointer gives null on a mismatch, where casting the reference would throw
  // std::bad_cast.
  const Tool* t = &tool;
  return dynamic_cast<const ReadFileTool*>(t) || dynamic_cast<const GlobTool*>(t) || dynamic_cast<const GrepTool*>(t) ||
         dynamic_cast<const WriteFileTool*>(t) || dynamic_cast<const EditFileTool*>(t) ||
         dynamic_cast<const ShellTool*>(t) || dynamic_cast<const FetchUrlTool*>(t) ||
         dynamic_cast<const ActivateSkillTool*>(t);
}

std::shared_ptr<ToolSet> build_builtin_tool_set(const std::filesystem::path& workspace_root, bool restrict_workspace,
                                                SkillPathMap skills, FetchOptions fetch,
                                                std::uint64_t worker_threads) {
  auto set = std::make_shared<ToolSet>();
  const auto& root = workspace_root;
  register_tool(*set, read_file_definition(), std::make_unique<ReadFileTool>(root, restrict_workspace));
  register_tool(*set, glob_definition(), std::make_unique<GlobTool>(root, restrict_workspace, worker_threads));
  register_tool(*set, grep_definition(), std::make_unique<GrepTool>(root, restrict_workspace, worker_threads));
  register_tool(*set, write_file_definition(), std::make_unique<WriteFileTool>(root, restrict_workspace));
  register_tool(*set, edit_file_definition(), std::make_unique<EditFileTool>(root, restrict_workspace));
  register_tool(*set, shell_definition(), std::make_unique<ShellTool>(root));
  register_tool(*set, fetch_url_definition(), std::make_unique<FetchUrlTool>(std::move(fetch)));
  if (skills.empty()) return set;

  // The names are copied out first because the map is moved into the tool below; their order in
  // the map becomes the order of the enum.
  std::vector<std::string> names;
  names.reserve(skills.size());
  for (const auto& entry : skills) names.push_back(entry.first);
  register_tool(*set, activate_skill_definition(names),
                std::make_unique<ActivateSkillTool>(std::move(skills)));
  return set;
}

}  // namespace zarn::tools::builtin
