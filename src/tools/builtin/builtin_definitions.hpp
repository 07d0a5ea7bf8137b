#pragma once

#include <string>
#include <vector>

#include "tools/definition.hpp"

// The fixed descriptions of the built-in tools as the models see them, in registration order.
namespace zarn::tools::builtin {

ToolDefinition read_file_definition();
ToolDefinition glob_definition();
ToolDefinition grep_definition();
ToolDefinition write_file_definition();
ToolDefinition edit_file_definition();
ToolDefinition shell_definition();
ToolDefinition fetch_url_definition();
// `skill_names` become the enum of `name`, in the order given.
ToolDefinition activate_skill_definition(const std::vector<std::string>& skill_names);

// The seven always present, then activate_skill when there is at least one skill.
std::vector<ToolDefinition> builtin_definitions(const std::vector<std::string>& skill_names);

}  // namespace zarn::tools::builtin
