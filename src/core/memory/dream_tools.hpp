#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/definition.hpp"

// A consolidation run works on memory files only: the tools it may use, and those it is not
// offered.
//
//   std::vector<std::string> hidden = non_file_tool_names(agent.tool_set->definitions);
namespace zarn::core::memory {

// read_file, write_file, edit_file, glob and grep.
bool is_dream_tool(std::string_view name);

// The names of every other definition, in definition order.
std::vector<std::string> non_file_tool_names(std::span<const tools::ToolDefinition> definitions);

}  // namespace zarn::core::memory
