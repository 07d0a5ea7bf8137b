#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zarn::config {

inline constexpr std::size_t kInstructionsLimitBytes = 102400;
inline constexpr std::string_view kInstructionsTruncatedNotice =
    "\n\n[WARNING: File truncated at 100KB limit]";

struct ProjectInstructions {
  std::optional<std::string> text;
  // The first file that could not be read, as "{path}: {system error}"; the others still count.
  std::optional<std::string> read_failure;
};

// The AGENTS.md texts of `dir` and each of its lexical ancestors, outermost first, joined by a
// blank line; absent when no usable file exists. Unusable files are skipped with a WARN event.
ProjectInstructions read_project_instructions(const std::filesystem::path& dir);

}  // namespace zarn::config
