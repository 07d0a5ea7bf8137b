#pragma once

#include <cstdint>
#include <filesystem>

#include "tools/builtin/catalogue.hpp"
#include "tools/parallel_walk.hpp"
#include "tools/tool.hpp"

// grep: the lines matching a regular expression in one file or the files under a directory,
// as "path:L3: text", up to a limit.
namespace zarn::tools::builtin {

class GrepTool final : public Tool {
 public:
  // `max_threads` bounds the threads that search a directory (settings.worker_threads).
  GrepTool(std::filesystem::path workspace_root, bool restrict_workspace, std::uint64_t max_threads = 4)
      : workspace_root_(std::move(workspace_root)),
        restrict_workspace_(restrict_workspace),
        threads_(search_threads(max_threads)) {}

  std::string_view name() const override { return kGrep; }
  bool needs_approval() const override { return false; }
  ToolOperation call(nlohmann::json arguments, const ToolCallContext& context) const override;

  ToolResult run(const nlohmann::json& arguments, bool protected_path_approved = false) const;

 private:
  std::filesystem::path workspace_root_;
  bool restrict_workspace_;
  unsigned threads_;
};

}  // namespace zarn::tools::builtin
