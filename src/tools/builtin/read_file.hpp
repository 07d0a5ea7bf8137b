#pragma once

#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// read_file: a text file as numbered lines ("L3: ..."), a page at a time, or an image file whole.
namespace zarn::tools::builtin {

class ReadFileTool final : public Tool {
 public:
  ReadFileTool(std::filesystem::path workspace_root, bool restrict_workspace)
      : workspace_root_(std::move(workspace_root)), restrict_workspace_(restrict_workspace) {}

  std::string_view name() const override { return kReadFile; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved = false) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
};

}  // namespace zarn::tools::builtin
