#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/log/logger.hpp"

// Logging for the conversation front doors (the `config` road logs nothing).
//
//   auto guard = init_logging(cwd, cli.verbose);
//   if (!guard) { print("Error: " + guard.error().message()); return 1; }
//   // keep the guard alive until the very end: dropping it writes out every queued line
namespace zarn::cli {

struct LoggingError {
  std::string text;  // "failed to initialize logging: …"
  const std::string& message() const { return text; }
};

// Creates <cwd>/.zarn/logs, prunes old log files, opens the day's file and installs the logger
// (Info, or Debug when verbose).
[[nodiscard]] std::expected<platform::log::LogGuard, LoggingError> init_logging(const std::filesystem::path& cwd, bool verbose);

// What init_logging is about to create: the outermost missing directory on the way to
// <cwd>/.zarn/logs, or none when it is there. A start that is refused takes it back with
// remove_made_log_directory, so refusing leaves nothing behind in a directory that had no
// `.zarn` of its own.
std::optional<std::filesystem::path> missing_log_directory(const std::filesystem::path& cwd);
void remove_made_log_directory(const std::filesystem::path& made);

// Log files are kept this long after their last change.
inline constexpr std::chrono::seconds kLogRetention{604'800};

// Deletes the regular files named "zarn.log.*" whose own modification time is earlier than
// now − kLogRetention; the date in the name plays no part. Returns the warning to show when the
// directory cannot be listed; every other failure is ignored.
std::optional<std::string> prune_old_logs(const std::filesystem::path& log_directory,
                                          std::chrono::system_clock::time_point now);

// The same at the current time, printing the warning on standard error.
void prune_old_logs(const std::filesystem::path& log_directory);

}  // namespace zarn::cli
