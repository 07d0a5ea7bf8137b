#pragma once

#include <filesystem>
#include <string_view>

// The product's own names on disk, spelled once. Project files live under `<cwd>/.zarn`, the
// user's under `~/.zarn`.
namespace zarn::config {

inline constexpr std::string_view kDotDirectory = ".zarn";
inline constexpr std::string_view kSettingsFile = "settings.toml";
inline constexpr std::string_view kSessionsDirectory = "sessions";
inline constexpr std::string_view kLogsDirectory = "logs";
inline constexpr std::string_view kHistoryFile = "history";
inline constexpr std::string_view kMemoryDirectory = "memory";
inline constexpr std::string_view kMemoryIndexFile = "MEMORY.md";
// The memory directory relative to the workspace root, with "/" separators.
inline constexpr std::string_view kMemoryPath = ".zarn/memory";

// `<base>/.zarn`, for a project directory or the home directory.
inline std::filesystem::path dot_directory(const std::filesystem::path& base) { return base / kDotDirectory; }
// Where a project's sessions are saved: `<project>/.zarn/sessions`.
inline std::filesystem::path sessions_directory(const std::filesystem::path& project) {
  return dot_directory(project) / kSessionsDirectory;
}

}  // namespace zarn::config
