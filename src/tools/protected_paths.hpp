#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tools/tool.hpp"

// The names no tool call may touch unasked, and the memory directory that is exempt from them.
// The approval chain judges a call's path by these before it runs; the file tools judge the
// path again where it really leads when they open it, since a link may have been swapped in
// between (`ln -s .env y` and a write to `y` in one round).
//
//   if (auto refused = check_path_at_use(real_path, root, restrict, context.protected_path_approved);
//       !refused) return std::unexpected(refused.error());
namespace zarn::tools {

// Lower case, in the order messages name them.
std::span<const std::string_view> protected_directory_names();
std::span<const std::string_view> protected_file_names();

// On a workspace-relative path with "/" separators, letter case ignored: a protected directory
// name as any component, or a protected file name as the last.
bool is_protected_path(std::string_view relative_path);
// `.zarn/memory` itself or anything below it, letter case ignored.
bool is_memory_path(std::string_view relative_path);

// `path` relative to `root` when it lies within, else its components without the leading "/";
// "." for the root itself.
std::string workspace_relative_text(const std::filesystem::path& path, const std::filesystem::path& root);

// Whether the real parent of `real_path` lies under the real `<root>/.zarn/memory`.
bool lies_in_memory_directory(const std::filesystem::path& real_path, const std::filesystem::path& real_root);

// Judges `real_path` (absolute, links resolved just now) as the approval chain would judge it:
// outside the real workspace root when `restrict_workspace`, or protected outside the memory
// directory without the user's approval of a protected path, it is refused with the reason.
// Unrestricted, a root that cannot be resolved is no failure.
[[nodiscard]] std::expected<void, ToolError> check_path_at_use(const std::filesystem::path& real_path,
                                                               const std::filesystem::path& workspace_root,
                                                               bool restrict_workspace, bool protected_path_approved);

}  // namespace zarn::tools
