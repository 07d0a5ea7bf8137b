#pragma once

#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// grep: the lines matching a regular expression in one file or the files under a directory,
// as "path:L3: text", up to a limit.
namespace zarn::tools::builtin {

class GrepTool final : public Tool {
 public:
  GrepTool(std::filesystem::path workspace_root, bool restrict_workspace)
      : workspace_root_(std::move(workspace_root)), restrict_workspace_(restrict_workspace) {}

  std::string_view name() const override { return kGrep; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, bool protected_path_approved = false) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
};

}  // namespace zarn::tools::builtin
