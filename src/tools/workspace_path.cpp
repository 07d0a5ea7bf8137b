/*
 * Turns a path given to a tool into a canonical one, judges whether it lies in the workspace, and
 * makes notices for files that are too large or binary. resolve_workspace_path joins,
 * canonicalizes and then compares by component, so it works only for paths that exist;
 * resolve_existing_prefix does the link resolving step by step for targets that may not. No state
 * is kept between calls, so each answer describes the disk at the moment of asking.
 */
#include "tools/workspace_path.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs/unique_fd.hpp"
#include "tools/error_text.hpp"

namespace zarn::tools {
namespace {

namespace stdfs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // the kernel's own limit
constexpr std::uintmax_t kMebibyte = 1048576;

// Leading, trailing and repeated slashes give no empty parts: "/w//a/" gives "w" and "a". After a
// trailing slash `start` equals the size, and that last round adds nothing and ends the loop.
std::vector<std::string> split_components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace

std::string join_to_root(std::string_view base, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += path;
  return joined;
}

[[nodiscard]] std::expected<stdfs::path, int> canonicalize(const stdfs::path& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return stdfs::path(resolved.get());
}

stdfs::path lexical_normalize(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> kept;
  for (std::string& part : split_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, ".." is simply dropped, for relative paths too: "../x"
      // becomes "x".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return stdfs::path(out);
}

// `current` is the resolved path so far and `pending` the components still to be walked. A link's
// target goes in front of `pending`, so it is resolved like the rest. With /w/rel pointing to
// "d/../d", the path /w/rel/f leaves "d", "..", "d", "f" pending at /w, and `current` runs through
// /w/d, /w and /w/d to /w/d/f.
[[nodiscard]] std::expected<stdfs::path, int> resolve_existing_prefix(const stdfs::path& path) {
  std::deque<std::string> pending;
  for (std::string& part : split_components(path.native())) pending.push_back(std::move(part));
  std::string current = "/";
  bool missing = false;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // The parent of "/" is "/", so ".." cannot climb above the root.
      current = stdfs::path(current).parent_path().native();
      continue;
    }
    std::string next = current == "/" ? "/" + part : current + "/" + part;
    struct stat st {};
    if (!missing) {
      // Whatever does not exist (or sits under a non-directory) is where the write would create it.
      missing = ::lstat(next.c_str(), &st) != 0;
    }
    if (missing || !S_ISLNK(st.st_mode)) {
      current = std::move(next);
      continue;
    }
    // The 41st link ends the walk. Without a limit, a link to itself would put its own components
    // back forever.
    if (++hops > kMaxLinkHops) return std::unexpected(ELOOP);
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0) return std::unexpected(errno);
    // readlink writes no terminating 0 byte, so the length has to come from its result.
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    auto link_parts = split_components(link);
    pending.insert(pending.begin(), link_parts.begin(), link_parts.end());
    // An absolute target starts again at the root. A relative one goes on from the link's
    // directory, which `current` still names because it was not moved onto the link.
    if (link.starts_with('/')) current.assign(1, '/');
  }
  return stdfs::path(current);
}

// Walks both paths in step and needs every component of the root to match. "/w" is not within
// "/w/a", because it runs out first.
bool lies_within(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing "/" on the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

[[nodiscard]] std::expected<stdfs::path, ToolError> resolve_workspace_path(std::string_view path,
                                                                           const stdfs::path& workspace_root,
                                                                           bool restrict_workspace) {
  const std::string joined = join_to_root(workspace_root.native(), path);
  const auto canonical = canonicalize(joined);
  if (!canonical) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("failed to resolve path '{}': {}", display_path(joined), os_error_text(canonical.error()))));
  }
  if (!restrict_workspace) return *canonical;
  // The root is canonicalized as well: a root reached through a link would otherwise match none of
  // the canonical paths. Without the restriction it is never looked up, so a missing root does no
  // harm there.
  const auto root = canonicalize(workspace_root);
  if (!root) {
    return std::unexpected(ToolError::execution_failed(fmt::format(
        "failed to resolve workspace path '{}': {}", display_path(workspace_root), os_error_text(root.error()))));
  }
  if (!lies_within(*canonical, *root)) {
    return std::unexpected(ToolError::execution_failed(
        fmt::format("path '{}' is outside the workspace boundary", display_path(*canonical))));
  }
  return *canonical;
}

std::optional<ToolResponse> file_size_notice(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size <= kMaxTextFileBytes) return std::nullopt;
  // Whole-number division rounds down: a file of 104857601 bytes, one over the limit, is reported
  // as 100 MB.
  return ToolResponse{fmt::format("File '{}' is too large ({} MB). Maximum allowed size is {} MB.",
                                  display_path(path), size / kMebibyte, kMaxTextFileBytes / kMebibyte),
                      {},
                      true};
}

std::optional<ToolResponse> binary_file_notice(const stdfs::path& path) {
  auto opened = platform::fs::open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW, 0);
  if (!opened.fd.valid()) return std::nullopt;
  std::array<char, kBinaryProbeBytes> probe{};
  ssize_t n = 0;
  do n = ::read(opened.fd.get(), probe.data(), probe.size());
  while (n < 0 && errno == EINTR);
  // An empty file and a failed read both give no notice.
  if (n <= 0) return std::nullopt;
  // Only the `n` bytes read are searched; the rest of `probe` is zero-filled and would make every
  // short file look binary.
  const std::string_view bytes(probe.data(), static_cast<std::size_t>(n));
  if (bytes.find('\0') == std::string_view::npos) return std::nullopt;
  return ToolResponse{
      fmt::format("File '{}' appears to be a binary file and cannot be read as text.", display_path(path)), {}, true};
}

}  // namespace zarn::tools
