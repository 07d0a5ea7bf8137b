#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "tools/builtin/catalogue.hpp"
#include "tools/file_access.hpp"
#include "tools/tool.hpp"

// edit_file: replaces the single occurrence of a text in an existing file and answers with the
// unified diff. CRLF files accept LF texts. The write is atomic and refused when the file changed
// since it was read, so two agents editing one file cannot lose an update.
namespace zarn::tools::builtin {

// "\r\n" becomes "\n"; a lone "\r" stays.
std::string crlf_to_lf(std::string_view text);
// Every "\n" becomes "\r\n".
std::string lf_to_crlf(std::string_view text);

// A checked edit not yet written: the file as read, its new content and the diff. apply_edit
// writes it unless the file changed in between.
struct PlannedEdit {
  std::filesystem::path path;
  FileSnapshot original;
  std::string updated;
  std::string diff;
};

class EditFileTool final : public Tool {
 public:
  EditFileTool(std::filesystem::path workspace_root, bool restrict_workspace)
      : workspace_root_(std::move(workspace_root)), restrict_workspace_(restrict_workspace) {}

  std::string_view name() const override { return kEditFile; }
  bool needs_approval() const override { return true; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, std::stop_token stop, bool protected_path_approved = false) const;

  // The steps of run(): a refusal (not found, several, notices) comes back as the response.
  [[nodiscard]] std::expected<std::variant<PlannedEdit, ToolResponse>, ToolError> plan_edit(const nlohmann::json& arguments,
                                                                                            bool protected_path_approved = false) const;
  static ToolResult apply_edit(PlannedEdit edit);

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
};

}  // namespace zarn::tools::builtin
