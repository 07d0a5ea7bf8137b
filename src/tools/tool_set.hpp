#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/definition.hpp"
#include "tools/tool.hpp"

// One agent's tools: the definitions in the order they are described to the provider, and the
// objects by name. Filled while its builder holds it alone, read-only once shared.
//
//   ToolSet set;
//   register_tool(set, read_file_definition(), std::make_unique<ReadFileTool>(root, true));
//   if (const Tool* tool = find_tool(set, call.name)) run(*tool);
namespace zarn::tools {

struct ToolSet {
  std::vector<ToolDefinition> definitions;
  std::unordered_map<std::string, std::unique_ptr<Tool>> tools;
};

// A second registration under a name replaces the object but appends its definition again;
// callers that may repeat a name check `definitions` first.
void register_tool(ToolSet& set, ToolDefinition definition, std::unique_ptr<Tool> tool);

// Registers only while `set` has no other holder; otherwise leaves it unchanged, releases the
// tool and returns false.
bool register_tool_if_unshared(const std::shared_ptr<ToolSet>& set, ToolDefinition definition,
                               std::unique_ptr<Tool> tool);

// Exact, byte-wise name match.
const Tool* find_tool(const ToolSet& set, std::string_view name);

}  // namespace zarn::tools
