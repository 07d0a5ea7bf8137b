#include "tools/builtin/glob.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/glob_pattern.hpp"
#include "tools/result_text.hpp"
#include "tools/search_arguments.hpp"
#include "tools/walk.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kDefaultLimit = 200;

constexpr ArgField kFields[] = {
    {"pattern", ArgKind::PathString, true},
    {"path", ArgKind::PathString, false},
    {"limit", ArgKind::Unsigned, false},
};
constexpr std::string_view kNullable[] = {"path"};
constexpr ArgumentSchema kSchema{kGlob, "GlobArgs", kFields, kNullable};

struct Found {
  std::string relative;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
};

bool names_directory(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False when the metadata cannot be read; the file then counts as modified at the epoch. Asked
// of the entry's directory where it is at hand, which spares a lookup of its whole path.
bool read_mtime(const WalkEntry& entry, Found& found) {
  struct stat st {};
  const int read = entry.directory_fd >= 0 ? ::fstatat(entry.directory_fd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW)
                                           : ::lstat(entry.path.c_str(), &st);
  if (read != 0) return false;
  found.mtime_sec = st.st_mtim.tv_sec;
  found.mtime_nsec = st.st_mtim.tv_nsec;
  return true;
}

// With a boundary the walk starts at the canonical directory and follows no link below it, so
// every entry's path is canonical already and lies within the boundary when the directory does:
// no per-file realpath is needed.
std::vector<Found> find_files(const stdfs::path& directory, const GlobPattern& glob,
                              const std::optional<stdfs::path>& boundary) {
  std::vector<Found> found;
  stdfs::path root = directory;
  bool check_each = false;
  if (boundary) {
    auto canonical = canonicalize(directory);
    if (!canonical) return found;
    root = std::move(*canonical);
    check_each = !lies_within(root, *boundary);
  }
  const std::string& prefix = root.native();
  walk_tree(root, [&](const WalkEntry& entry) {
    if (entry.name == ".git") return WalkStep::Skip;
    if (entry.type != EntryType::File) return WalkStep::Continue;
    if (check_each && !lies_within(entry.path, *boundary)) return WalkStep::Continue;
    const std::string& full = entry.path.native();
    if (full.compare(0, prefix.size(), prefix) != 0) return WalkStep::Continue;
    std::string_view relative = std::string_view(full).substr(prefix.size());
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (!glob.matches(relative)) return WalkStep::Continue;
    Found file{std::string(relative)};
    // A file that vanished would have failed the canonicalisation a boundary asks for.
    if (!read_mtime(entry, file) && boundary) return WalkStep::Continue;
    found.push_back(std::move(file));
    return WalkStep::Continue;
  });
  return found;
}

}  // namespace

const ArgumentSchema& glob_schema() { return kSchema; }

std::optional<ToolError> glob_argument_error(const nlohmann::json& arguments) {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return values.error();
  return error_of(trimmed_pattern((*values)[0]));
}

[[nodiscard]] std::expected<stdfs::path, ToolError> canonical_workspace_root(const stdfs::path& workspace_root) {
  auto root = canonicalize(workspace_root);
  if (!root) {
    return std::unexpected(
        ToolError::execution_failed("failed to resolve workspace path: " + os_error_text(root.error())));
  }
  return *root;
}

ToolOperation GlobTool::call(nlohmann::json arguments, const ToolCallContext& /*context*/) const {
  return [this, arguments = std::move(arguments)](std::stop_token) { return run(arguments); };
}

ToolResult GlobTool::run(const nlohmann::json& arguments) const {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  auto pattern = trimmed_pattern((*values)[0]);
  if (!pattern) return std::unexpected(pattern.error());
  const std::uint64_t limit = search_limit((*values)[2], kDefaultLimit);

  stdfs::path directory = workspace_root_;
  if (const auto* path = std::get_if<std::string>(&(*values)[1])) {
    auto resolved = resolve_workspace_path(*path, workspace_root_, restrict_workspace_);
    if (!resolved) return std::unexpected(resolved.error());
    directory = std::move(*resolved);
  }
  if (!names_directory(directory)) {
    return ToolResponse{fmt::format("'{}' is not a directory", display_path(directory)), {}, true};
  }

  auto glob = GlobPattern::compile(*pattern);
  if (!glob) {
    const char* format = glob.error().kind == GlobError::Kind::Parse ? "invalid glob pattern: {}" : "failed to compile glob: {}";
    return std::unexpected(ToolError::invalid_arguments(fmt::format(fmt::runtime(format), glob.error().text)));
  }
  std::optional<stdfs::path> boundary;
  if (restrict_workspace_) {
    auto root = canonical_workspace_root(workspace_root_);
    if (!root) return std::unexpected(root.error());
    boundary = std::move(*root);
  }

  std::vector<Found> found = find_files(directory, *glob, boundary);
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtime_sec != b.mtime_sec ? a.mtime_sec > b.mtime_sec : a.mtime_nsec > b.mtime_nsec;
  });
  if (found.size() > limit) found.resize(limit);
  if (found.empty()) return ToolResponse{"No files matched the pattern.", {}, false};

  std::string listing;
  for (const Found& file : found) {
    if (!listing.empty()) listing += '\n';
    listing += display_path(file.relative);
  }
  return ToolResponse{with_result_note(std::move(listing), fmt::format("{} files", found.size())), {}, false};
}

}  // namespace zarn::tools::builtin
