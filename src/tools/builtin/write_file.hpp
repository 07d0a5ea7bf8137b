#pragma once

#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// write_file: creates or replaces a whole file, creating missing parent directories. The write is
// atomic, and with a restricted workspace the target is judged by where it really lands, so a
// link inside the workspace cannot carry it outside.
namespace zarn::tools::builtin {

class WriteFileTool final : public Tool {
 public:
  WriteFileTool(std::filesystem::path workspace_root, bool restrict_workspace)
      : workspace_root_(std::move(workspace_root)), restrict_workspace_(restrict_workspace) {}

  std::string_view name() const override { return kWriteFile; }
  bool needs_approval() const override { return true; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved = false) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
};

}  // namespace zarn::tools::builtin
