/*
 * Decides whether a tool's path may be touched, by comparing names and by comparing resolved
 * locations. The check at use resolves the workspace root, tests the boundary, turns the path into
 * workspace-relative text and looks for protected names in it, then lets the memory directory
 * through. The name tests work on text alone and never touch the disk, so they suit a path that is
 * not yet resolved. The tables are constant and no state is kept between calls.
 */
#include "tools/protected_paths.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "config/paths.hpp"
#include "platform/text/letter_case.hpp"
#include "tools/error_text.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools {
namespace {

namespace stdfs = std::filesystem;
namespace text = platform::text;

// Names are compared with lower-cased text, so an entry holding a capital would never match.
constexpr std::string_view kProtectedDirectories[] = {".git", ".zarn", ".vscode", ".idea", ".claude"};
constexpr std::string_view kProtectedFiles[] = {".gitconfig", ".gitmodules", ".bashrc", ".bash_profile",
                                                ".zshrc",     ".zprofile",   ".profile", ".env"};
constexpr std::string_view kMemoryDirectory = config::kMemoryPath;

}  // namespace

std::span<const std::string_view> protected_directory_names() { return kProtectedDirectories; }
std::span<const std::string_view> protected_file_names() { return kProtectedFiles; }

// Whole components are compared: `src\.Git\config` becomes `src/.git/config` and is refused at its
// second component, while `.github/x` passes.
bool is_protected_path(std::string_view relative_path) {
  std::string lower = text::to_lower(relative_path);
  std::ranges::replace(lower, '\\', '/');
  const std::string_view view(lower);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = view.find('/', start);
    const std::string_view component = view.substr(start, end == std::string_view::npos ? end : end - start);
    if (std::ranges::find(kProtectedDirectories, component) != std::end(kProtectedDirectories)) return true;
    if (end == std::string_view::npos) {
      return std::ranges::find(kProtectedFiles, component) != std::end(kProtectedFiles);
    }
    start = end + 1;
  }
}

bool is_memory_path(std::string_view relative_path) {
  const std::string lower = text::to_lower(relative_path);
  // The character after the prefix must be a slash, so `.zarn/memory2` does not count as memory.
  return lower == kMemoryDirectory || (lower.starts_with(kMemoryDirectory) && lower[kMemoryDirectory.size()] == '/');
}

std::string workspace_relative_text(const stdfs::path& path, const stdfs::path& root) {
  const bool within = lies_within(path, root);
  auto at = path.begin();
  if (within) {
    for (auto r = root.begin(); r != root.end(); ++r) {
      // A root with a trailing slash ends in an empty component that has no counterpart in the
      // path. For root `/w/p/` three components are skipped, and `/w/p/src/a` gives `src/a`.
      if (!r->empty()) ++at;
    }
  }
  std::string out;
  for (; at != path.end(); ++at) {
    if (at->empty() || *at == "/") continue;
    if (!out.empty()) out += '/';
    out += at->native();
  }
  return out.empty() ? "." : out;
}

bool lies_in_memory_directory(const stdfs::path& real_path, const stdfs::path& real_root) {
  const auto memory = resolve_existing_prefix(lexical_normalize(join_to_root(real_root.native(), kMemoryDirectory)));
  // The parent is compared, so the memory directory itself does not pass, and a failed resolution
  // means no exemption.
  return memory && lies_within(real_path.parent_path(), *memory);
}

[[nodiscard]] std::expected<void, ToolError> check_path_at_use(const stdfs::path& real_path, const stdfs::path& workspace_root,
                                                               bool restrict_workspace, bool protected_path_approved) {
  const auto root = canonicalize(workspace_root);
  if (restrict_workspace) {
    if (!root) {
      return std::unexpected(ToolError::execution_failed(fmt::format(
          "failed to resolve workspace path '{}': {}", display_path(workspace_root), os_error_text(root.error()))));
    }
    if (!lies_within(real_path, *root)) {
      return std::unexpected(ToolError::execution_failed(
          fmt::format("path '{}' is outside the workspace boundary", display_path(real_path))));
    }
  }
  // Approval is looked at only after the boundary, so it never admits a path outside a restricted
  // workspace.
  if (protected_path_approved) return {};
  // Unrestricted, a root that is gone holds nothing: every path is judged as one outside it.
  const std::string relative = workspace_relative_text(real_path, root ? *root : stdfs::path("/"));
  if (!is_protected_path(relative)) return {};
  // Memory paths contain `.zarn` and reach this line as protected; both the text and the real
  // location must agree to exempt them.
  if (root && is_memory_path(relative) && lies_in_memory_directory(real_path, *root)) return {};
  return std::unexpected(ToolError::execution_failed(fmt::format("Protected path: {}", relative)));
}

}  // namespace zarn::tools
