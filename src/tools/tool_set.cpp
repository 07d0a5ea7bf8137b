/*
 * Adds tools to a set that owns them and finds them by name.
 */
#include "tools/tool_set.hpp"

#include <utility>

namespace zarn::tools {

void register_tool(ToolSet& set, ToolDefinition definition, std::unique_ptr<Tool> tool) {
  // Must come before the push below, which moves the definition and its name away. Replacing a
  // name destroys the old tool, so pointers find_tool gave for it dangle.
  set.tools.insert_or_assign(definition.name, std::move(tool));
  set.definitions.push_back(std::move(definition));
}

bool register_tool_if_unshared(const std::shared_ptr<ToolSet>& set, ToolDefinition definition,
                               std::unique_ptr<Tool> tool) {
  if (!set || set.use_count() != 1) return false;
  register_tool(*set, std::move(definition), std::move(tool));
  return true;
}

const Tool* find_tool(const ToolSet& set, std::string_view name) {
  if (set.tools.empty()) return nullptr;
  const auto found = set.tools.find(std::string(name));
  return found == set.tools.end() ? nullptr : found->second.get();
}

}  // namespace zarn::tools
