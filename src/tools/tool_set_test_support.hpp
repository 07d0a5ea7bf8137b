#pragma once

#include <string>
#include <string_view>

#include "tools/tool_set.hpp"

namespace zarn::tools {

// The tool's label, or the name itself when no such tool exists: what the engine's lookup gives.
inline std::string tool_label_or_name(const ToolSet& set, std::string_view name) {
  const Tool* tool = find_tool(set, name);
  return tool ? tool->label() : std::string(name);
}

}  // namespace zarn::tools
