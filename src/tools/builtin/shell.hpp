#pragma once

#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// shell: one command line through the user's shell in the workspace root, under a time limit.
// Output lines go to the context's progress sender as they arrive; the result holds standard
// error, then standard output, cut to 100 KiB, with the exit code when the command failed.
namespace zarn::tools::builtin {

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
