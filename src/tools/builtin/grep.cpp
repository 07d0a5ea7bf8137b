#include "tools/builtin/grep.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "platform/fs/unique_fd.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/builtin/glob.hpp"
#include "tools/error_text.hpp"
#include "tools/protected_paths.hpp"
#include "tools/glob_pattern.hpp"
#include "tools/regex_syntax.hpp"
#include "tools/search_arguments.hpp"
#include "tools/walk.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::tools::builtin {
namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kDefaultLimit = 100;
constexpr std::size_t kMaxShownBytes = 500;
constexpr std::size_t kReadChunk = 8192;
// The binary check looks at the first chunk read.
static_assert(kReadChunk == kBinaryProbeBytes);

constexpr ArgField kFields[] = {
    {"pattern", ArgKind::PathString, true},
    {"path", ArgKind::PathString, false},
    {"include", ArgKind::PathString, false},
    {"limit", ArgKind::Unsigned, false},
};
constexpr std::string_view kNullable[] = {"path", "include"};
constexpr ArgumentSchema kSchema{"grep", "GrepArgs", kFields, kNullable};

struct Matcher {
  std::unique_ptr<RE2> line;
  // Searches many whole lines at once to pass over chunks without a match; only built when a
  // miss there proves a miss on every line of the chunk (see block_search_is_sound).
  std::unique_ptr<RE2> block;
};

// A chunk search with "(?m)" finds every match a line search finds unless the pattern can anchor
// at a line's end ("$", "\z", which the "\r" kept in the chunk would hide), at the text's start
// ("\A"), or changes flags inline (turning multi-line mode off again).
bool block_search_is_sound(std::string_view pattern) {
  if (pattern.find('$') != std::string_view::npos) return false;
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return false;
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    const std::string_view rest = pattern.substr(at + 2);
    if (!rest.starts_with(':') && !rest.starts_with("P<")) return false;
  }
  return true;
}

[[nodiscard]] std::expected<Matcher, ToolError> compile_pattern(const std::string& pattern) {
  auto rewritten = rewrite_regex(pattern);
  if (!rewritten) return std::unexpected(ToolError::invalid_arguments("invalid regex pattern: " + rewritten.error()));
  RE2::Options options;
  options.set_log_errors(false);
  Matcher matcher;
  matcher.line = std::make_unique<RE2>(*rewritten, options);
  if (!matcher.line->ok()) {
    return std::unexpected(ToolError::invalid_arguments("invalid regex pattern: " + matcher.line->error()));
  }
  if (block_search_is_sound(*rewritten)) {
    auto block = std::make_unique<RE2>("(?m)" + *rewritten, options);
    if (block->ok()) matcher.block = std::move(block);
  }
  return matcher;
}

bool names_regular_file(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Canonical paths, in walk order. The walk starts at the canonical search path and follows no
// link below it, so each entry's path is canonical already: no per-file realpath is needed.
std::vector<stdfs::path> files_to_search(const stdfs::path& search_path, const std::optional<GlobPattern>& include,
                                         const std::optional<stdfs::path>& boundary) {
  std::vector<stdfs::path> files;
  if (names_regular_file(search_path)) {
    files.push_back(search_path);
    return files;
  }
  const auto root = canonicalize(search_path);
  if (!root) return files;
  const bool all_inside = !boundary || lies_within(*root, *boundary);
  walk_tree(*root, [&](const WalkEntry& entry) {
    if (entry.name.starts_with('.')) return WalkStep::Skip;
    if (entry.type != EntryType::File) return WalkStep::Continue;
    if (include && !include->matches(entry.name)) return WalkStep::Continue;
    if (!all_inside && !lies_within(entry.path, *boundary)) return WalkStep::Continue;
    files.push_back(entry.path);
    return WalkStep::Continue;
  });
  return files;
}

std::string shown_path(const stdfs::path& file, const std::optional<stdfs::path>& boundary) {
  if (!boundary) return display_path(file);
  // The common case, a file below the root, without the cost of a component-wise comparison.
  const std::string& full = file.native();
  const std::string& base = boundary->native();
  const std::size_t cut = base.ends_with('/') ? base.size() : base.size() + 1;
  if (full.size() > cut && full.starts_with(base) && full[cut - 1] == '/') {
    return display_path(stdfs::path(full.substr(cut)));
  }
  if (!lies_within(file, *boundary)) return display_path(file);
  return display_path(file.lexically_relative(*boundary));
}

class Search {
 public:
  Search(const Matcher& matcher, std::uint64_t limit) : matcher_(matcher), limit_(limit) {}

  bool full() const { return results_.size() >= limit_; }
  const std::vector<std::string>& results() const { return results_; }

  // Opens the file once for the size and binary checks and the search: a file too large, a
  // 0 byte in the first chunk, or anything but a regular file passes it over without a trace.
  void search_file(const stdfs::path& file, const std::string& shown) {
    const platform::fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxTextFileBytes) return;
    shown_ = &shown;
    line_number_ = 0;
    std::string& buffer = buffer_;
    buffer.clear();
    std::size_t start = 0;  // first byte of the line not searched yet
    char chunk[kReadChunk];
    for (bool first = true;; first = false) {
      ssize_t n = 0;
      do n = ::read(fd.get(), chunk, sizeof chunk);
      while (n < 0 && errno == EINTR);
      if (n <= 0) break;  // a failing read ends this file like its end would
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      if (first && bytes.find('\0') != std::string_view::npos) return;
      buffer.erase(0, start);
      start = 0;
      buffer.append(bytes);
      // Only the new bytes can hold a line feed: the rest is one unfinished line, however long.
      const std::size_t newline_in_chunk = bytes.rfind('\n');
      if (newline_in_chunk == std::string_view::npos) continue;
      const std::size_t last_newline = buffer.size() - bytes.size() + newline_in_chunk;
      search_lines(std::string_view(buffer).substr(0, last_newline + 1));
      if (full()) return;
      start = last_newline + 1;
    }
    if (start < buffer.size()) search_lines(std::string_view(buffer).substr(start));
  }

 private:
  // `lines`: whole lines, each ending in "\n" except perhaps a last one at the end of the file.
  void search_lines(std::string_view lines) {
    if (matcher_.block && !RE2::PartialMatch(lines, *matcher_.block)) {
      line_number_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
      if (!lines.empty() && lines.back() != '\n') ++line_number_;
      return;
    }
    while (!lines.empty() && !full()) {
      const std::size_t newline = lines.find('\n');
      std::string_view line = lines.substr(0, newline);
      lines = newline == std::string_view::npos ? std::string_view() : lines.substr(newline + 1);
      ++line_number_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (RE2::PartialMatch(line, *matcher_.line) && platform::text::is_valid_utf8(line)) add(line);
    }
  }

  void add(std::string_view line) {
    std::string text;
    if (line.size() <= kMaxShownBytes) {
      text = line;
    } else {
      const std::string_view head = line.substr(0, kMaxShownBytes);
      text = head.substr(0, platform::text::valid_utf8_prefix(head));
      text += "...";
    }
    results_.push_back(fmt::format("{}:L{}: {}", *shown_, line_number_, text));
  }

  const Matcher& matcher_;
  std::uint64_t limit_;
  const std::string* shown_ = nullptr;
  std::uint64_t line_number_ = 0;
  std::string buffer_;  // kept across files so that its storage is reused
  std::vector<std::string> results_;
};

}  // namespace

const ArgumentSchema& grep_schema() { return kSchema; }

ToolOperation GrepTool::call(nlohmann::json arguments, const ToolCallContext& context) const {
  return [this, arguments = std::move(arguments), approved = context.protected_path_approved](std::stop_token) {
    return run(arguments, approved);
  };
}

ToolResult GrepTool::run(const nlohmann::json& arguments, bool protected_path_approved) const {
  auto values = decode_with_schema(arguments, kSchema);
  if (!values) return std::unexpected(values.error());
  auto pattern = trimmed_pattern((*values)[0]);
  if (!pattern) return std::unexpected(pattern.error());
  const std::uint64_t limit = search_limit((*values)[3], kDefaultLimit);
  auto matcher = compile_pattern(*pattern);
  if (!matcher) return std::unexpected(matcher.error());

  stdfs::path search_path = workspace_root_;
  if (const auto* path = std::get_if<std::string>(&(*values)[1])) {
    auto resolved = resolve_workspace_path(*path, workspace_root_, restrict_workspace_);
    if (!resolved) return std::unexpected(resolved.error());
    // A path that leads onto a protected file now (a link made after the call was judged).
    if (auto checked = check_path_at_use(*resolved, workspace_root_, restrict_workspace_, protected_path_approved);
        !checked) {
      return std::unexpected(checked.error());
    }
    search_path = std::move(*resolved);
  }
  std::optional<GlobPattern> include;
  if (const auto* given = std::get_if<std::string>(&(*values)[2])) {
    auto glob = GlobPattern::compile(platform::text::trim(*given));
    if (!glob) {
      const char* format = glob.error().kind == GlobError::Kind::Parse ? "invalid include glob: {}" : "failed to compile glob: {}";
      return std::unexpected(ToolError::invalid_arguments(fmt::format(fmt::runtime(format), glob.error().text)));
    }
    include = std::move(*glob);
  }
  std::optional<stdfs::path> boundary;
  if (restrict_workspace_) {
    auto root = canonical_workspace_root(workspace_root_);
    if (!root) return std::unexpected(root.error());
    boundary = std::move(*root);
  }

  Search search(*matcher, limit);
  for (const stdfs::path& file : files_to_search(search_path, include, boundary)) {
    if (search.full()) break;
    search.search_file(file, shown_path(file, boundary));
  }
  const auto& results = search.results();
  if (results.empty()) return ToolResponse{"No matches found.", {}, false};
  std::string joined;
  for (const std::string& line : results) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  return ToolResponse{fmt::format("{}\n\n({} matches)", joined, results.size()), {}, false};
}

}  // namespace zarn::tools::builtin
