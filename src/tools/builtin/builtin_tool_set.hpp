#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "tools/builtin/activate_skill.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/tool_set.hpp"

// The tool set of one agent that gets tools: read_file, glob, grep, write_file, edit_file, shell
// and fetch_url, then activate_skill when there is at least one skill. Each call builds fresh
// tools, so agents never share conversation state (skills already activated) through them.
//
//   auto set = build_builtin_tool_set(cwd, settings.restrict_workspace, std::move(skills));
//   register_tool_if_unshared(set, mcp_definition, std::move(mcp_tool));  // before any run holds it
//
// `fetch` reaches fetch_url; agents keep its default (the system's certificate store).
namespace zarn::tools::builtin {

// `worker_threads` (settings.worker_threads) bounds the threads of grep's and glob's walks.
// Whether the tool is one of those built here, not another tool given a built-in's name.
bool is_builtin_tool(const Tool& tool);

std::shared_ptr<ToolSet> build_builtin_tool_set(const std::filesystem::path& workspace_root, bool restrict_workspace,
                                                SkillPathMap skills, FetchOptions fetch = {},
                                                std::uint64_t worker_threads = 4);

}  // namespace zarn::tools::builtin
