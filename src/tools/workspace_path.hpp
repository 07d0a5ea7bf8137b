#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tools/tool.hpp"

// Path rules and pre-read checks shared by the file tools.
//
//   auto path = resolve_workspace_path(args.file_path, root, restrict);
//   if (!path) return std::unexpected(path.error());
//   if (auto notice = file_size_notice(*path)) return *notice;
//   if (auto notice = binary_file_notice(*path)) return *notice;
namespace zarn::tools {

inline constexpr std::uintmax_t kMaxTextFileBytes = 104857600;  // 100 MiB
inline constexpr std::size_t kBinaryProbeBytes = 8192;

// The canonical path of an existing file or directory; with `restrict_workspace` it must lie
// inside the canonical root. Failures are ExecutionFailed with the texts the models know.
[[nodiscard]] std::expected<std::filesystem::path, ToolError> resolve_workspace_path(std::string_view path,
                                                                                     const std::filesystem::path& workspace_root,
                                                                                     bool restrict_workspace);

// `path` as given when it is absolute, else appended to `base` with one "/" between.
std::string join_to_root(std::string_view base, std::string_view path);

// realpath(3): absolute, every link, "." and ".." resolved; the path must exist. errno on failure.
[[nodiscard]] std::expected<std::filesystem::path, int> canonicalize(const std::filesystem::path& path);

// Lexical clean-up without touching the disk: "." dropped, ".." removes the previous component,
// and ".." at the root stays at the root ("/../x" is "/x").
std::filesystem::path lexical_normalize(std::string_view path);

// Resolves the links of every existing leading part of an absolute, normalised path and appends
// the part that does not exist yet, so a write target can be judged by where it would really land.
[[nodiscard]] std::expected<std::filesystem::path, int> resolve_existing_prefix(const std::filesystem::path& path);

// Component-wise: /w/ab is not within /w/a; a root is within itself.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The too-large notice for text reads, or nothing (also when the metadata cannot be read).
std::optional<ToolResponse> file_size_notice(const std::filesystem::path& path);

// The binary notice when a 0 byte is among the first 8192, or nothing. Never blocks on a FIFO
// or device: those get no notice and are refused by the read that follows.
std::optional<ToolResponse> binary_file_notice(const std::filesystem::path& path);

}  // namespace zarn::tools
