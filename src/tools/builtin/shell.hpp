#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/builtin/catalogue.hpp"
#include "tools/output_limit.hpp"
#include "tools/tool.hpp"

// shell: one command line through the user's shell in the workspace root, under a time limit.
// Output lines go to the context's progress sender as they arrive; the result holds standard
// error, then standard output, cut to 100 KiB, with the exit code when the command failed.
namespace zarn::tools::builtin {

// Output past this many bytes is cut, on a character boundary, and a note says so: the limit
// of every tool's result.
inline constexpr std::size_t kShellOutputLimit = kOutputLimit;

// What ends a result that was cut.
inline constexpr std::string_view kShellTruncationNote = "\n\n[output truncated at 100KB]";

// `text` as a result shows it: whole when it fits, else cut to kShellOutputLimit with the note.
std::string cut_shell_output(std::string text);

class ShellTool final : public Tool {
 public:
  explicit ShellTool(std::filesystem::path workspace_root) : workspace_root_(std::move(workspace_root)) {}

  std::string_view name() const override { return kShell; }
  bool needs_approval() const override { return true; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, const ToolCallContext& context, std::stop_token stop) const;

 private:
  std::filesystem::path workspace_root_;
};

}  // namespace zarn::tools::builtin
