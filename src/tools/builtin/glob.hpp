#pragma once

#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// glob: the regular files under a directory whose relative path matches a pattern, newest first.
namespace zarn::tools::builtin {

class GlobTool final : public Tool {
 public:
  GlobTool(std::filesystem::path workspace_root, bool restrict_workspace)
      : workspace_root_(std::move(workspace_root)), restrict_workspace_(restrict_workspace) {}

  std::string_view name() const override { return kGlob; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
};

// The canonical workspace root, or ExecutionFailed "failed to resolve workspace path: {}".
[[nodiscard]] std::expected<std::filesystem::path, ToolError> canonical_workspace_root(const std::filesystem::path& workspace_root);

}  // namespace zarn::tools::builtin
