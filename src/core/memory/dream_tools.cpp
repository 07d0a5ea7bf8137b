/*
 * Splits tool names into the file tools a consolidation run may use and all others, both answers
 * coming from one list.
 */
#include "core/memory/dream_tools.hpp"

#include <algorithm>
#include <array>

#include "tools/builtin/catalogue.hpp"

namespace zarn::core::memory {
namespace {

namespace builtin = tools::builtin;

constexpr std::array<std::string_view, 5> kDreamTools{builtin::kReadFile, builtin::kWriteFile, builtin::kEditFile,
                                                      builtin::kGlob, builtin::kGrep};

}  // namespace

// Compares whole names, case included: "mcp__fs__read_file" and "READ_FILE" do not match, so
// non_file_tool_names returns them.
bool is_dream_tool(std::string_view name) { return std::ranges::find(kDreamTools, name) != kDreamTools.end(); }

std::vector<std::string> non_file_tool_names(std::span<const tools::ToolDefinition> definitions) {
  std::vector<std::string> names;
  for (const tools::ToolDefinition& definition : definitions) {
    if (!is_dream_tool(definition.name)) names.push_back(definition.name);
  }
  return names;
}

}  // namespace zarn::core::memory
