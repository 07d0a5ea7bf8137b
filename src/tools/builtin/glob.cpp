#include "tools/builtin/glob.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin/argument_schema.hpp"
#include "tools/error_text.hpp"
#include "tools/glob_pattern.hpp"
#include "tools/parallel_walk.hpp"
#include "tools/result_text.hpp"
#include "tools/search_arguments.hpp"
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

bool names_directory(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path below the walk's root `prefix`, or none for a path that does not start with it.
std::optional<std::string_view> below(std::string_view prefix, std::string_view full) {
  if (!full.starts_with(prefix)) return std::nullopt;
  std::string_view relative = full.substr(prefix.size());
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return relative;
}

// The walk hands back one line per file: its time of change in the first kTimeBytes (seconds,
// then nanoseconds), its path below the root after them.
constexpr std::size_t kTimeBytes = 2 * sizeof(std::int64_t);

// Reads a matched file's time of change on the walk's threads, by its name in its directory. A
// file whose metadata cannot be read counts as changed at the epoch, unless a boundary is kept:
// a file that vanished would have failed the canonicalisation a boundary asks for.
class TimeWorker final : public FileWorker {
 public:
  TimeWorker(std::string_view prefix, bool drop_unread) : prefix_(prefix), drop_unread_(drop_unread) {}

  void handle(const WalkedFile& file, std::vector<std::string>& out) override {
    struct stat st {};
    const bool read = file.stat(st) == 0;
    if (!read && drop_unread_) return;
    const std::int64_t time[2] = {read ? st.st_mtim.tv_sec : 0, read ? st.st_mtim.tv_nsec : 0};
    // Joined as text: a path made for each file would be parsed into its components. The walk
    // hands every file over with its directory.
    const std::string_view directory = below(prefix_, file.directory()->native()).value_or("");
    std::string& line = out.emplace_back();
    line.reserve(kTimeBytes + directory.size() + 1 + file.name().size());
    line.append(reinterpret_cast<const char*>(time), kTimeBytes).append(directory);
    if (!directory.empty()) line += '/';
    line += file.name();
  }

 private:
  std::string_view prefix_;
  bool drop_unread_;
};

struct Found {
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::string_view relative;  // in the walk's line
};

Found found_in(std::string_view line) {
  std::int64_t time[2];
  std::memcpy(time, line.data(), kTimeBytes);
  return Found{time[0], time[1], line.substr(kTimeBytes)};
}

// With a boundary the walk starts at the canonical directory and follows no link below it, so
// every entry's path is canonical already and lies within the boundary when the directory does:
// no per-file realpath is needed. Directories are listed and times read on `threads` threads;
// the files come back in walk order, as a walk of one file after another finds them.
std::vector<std::string> find_files(const stdfs::path& directory, const GlobPattern& glob,
                                    const std::optional<stdfs::path>& boundary, unsigned threads) {
  stdfs::path root = directory;
  bool check_each = false;
  if (boundary) {
    auto canonical = canonicalize(directory);
    if (!canonical) return {};
    root = std::move(*canonical);
    check_each = !lies_within(root, *boundary);
  }
  const std::string& prefix = root.native();
  const auto choose = [&](const WalkEntry& entry) {
    if (entry.name == ".git") return WalkChoice::Skip;
    if (entry.type != EntryType::File) return WalkChoice::Continue;
    if (check_each && !lies_within(entry.path(), *boundary)) return WalkChoice::Continue;
    const auto relative = below(prefix, entry.path_text());
    return relative && glob.matches(*relative) ? WalkChoice::TakeHere : WalkChoice::Continue;
  };
  return walk_files_in_parallel(
      root, threads, choose, [&] { return std::make_unique<TimeWorker>(prefix, boundary.has_value()); },
      std::numeric_limits<std::size_t>::max());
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

GlobTool::GlobTool(std::filesystem::path workspace_root, bool restrict_workspace, std::uint64_t max_threads)
    : workspace_root_(std::move(workspace_root)),
      restrict_workspace_(restrict_workspace),
      threads_(search_threads(max_threads)) {}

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

  const std::vector<std::string> lines = find_files(directory, *glob, boundary, threads_);
  std::vector<Found> found;
  found.reserve(lines.size());
  for (const std::string& line : lines) found.push_back(found_in(line));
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
