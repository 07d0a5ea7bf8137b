#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/tool.hpp"

// glob: the regular files under a directory whose relative path matches a pattern, newest first.
namespace zarn::tools::builtin {

class GlobTool final : public Tool {
 public:
  // `max_threads` bounds the threads that walk the directory (settings.worker_threads).
  GlobTool(std::filesystem::path workspace_root, bool restrict_workspace, std::uint64_t max_threads = 4);

  std::string_view name() const override { return kGlob; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
  unsigned threads_;
};

// The canonical workspace root, or ExecutionFailed "failed to resolve workspace path: {}".
[[nodiscard]] std::expected<std::filesystem::path, ToolError> canonical_workspace_root(const std::filesystem::path& workspace_root);

}  // namespace zarn::tools::builtin
