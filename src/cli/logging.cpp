/*
 * Sets up file logging under the working directory's dot directory and clears out old log files.
 * init_logging makes the directory, prunes it, then installs the logger and hands its guard to the
 * caller. missing_log_directory has to be asked before that, because afterwards the directories
 * are there; its answer is what remove_made_log_directory may later delete. Pruning that fails
 * gives at most a warning and does not stop the start.
 */
#include "cli/logging.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "config/paths.hpp"
#include "platform/text/utf8.hpp"
#include "tools/error_text.hpp"

namespace zarn::cli {
namespace {

constexpr std::string_view kLogPrefix = "zarn.log";

struct WallTime {
  std::int64_t seconds;
  std::int64_t nanoseconds;
  auto operator<=>(const WallTime&) const = default;
};

WallTime wall_time_of(std::chrono::system_clock::time_point time) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  // Rounds down, not towards zero, so that the nanoseconds stay between 0 and 999,999,999 as in a
  // file's st_mtim. A time 1.25 s before the epoch becomes -2 s and 750,000,000 ns, which still
  // sorts correctly member by member.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  return WallTime{seconds.count(), (since_epoch - seconds).count()};
}

// "zarn.log." and anything after it; exactly "zarn.log" does not count.
bool has_log_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return platform::text::is_valid_utf8(name) && name.size() >= kLogPrefix.size() + 1 &&
         name.starts_with(kLogPrefix) && name[kLogPrefix.size()] == '.';
}

// A link must lead to a regular file, yet its own time decides; a dangling link stays. A file
// changed exactly at the cut-off stays too.
bool is_old_log_file(const std::filesystem::path& path, WallTime cut_off) {
  if (!has_log_file_name(path)) return false;
  struct stat followed {};
  if (::stat(path.c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) return false;
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return false;
  return WallTime{own.st_mtim.tv_sec, own.st_mtim.tv_nsec} < cut_off;
}

std::string error_code_text(const std::error_code& error) { return tools::os_error_text(error.value()); }

// The path to name when the log directory cannot be made: the first of `.zarn` and its `logs`
// that is there but no directory (a file in the way), else the log directory itself.
std::filesystem::path blocking_path(const std::filesystem::path& cwd) {
  const std::filesystem::path dot = config::dot_directory(cwd);
  for (const auto& directory : {dot, dot / config::kLogsDirectory}) {
    std::error_code error;
    // A path whose status cannot be read counts as absent here. The outer directory is tried
    // first, since with a file at .zarn nothing below it can be looked up.
    const auto status = std::filesystem::status(directory, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return directory;
  }
  return dot / config::kLogsDirectory;
}

}  // namespace

std::optional<std::string> prune_old_logs(const std::filesystem::path& log_directory,
                                          std::chrono::system_clock::time_point now) {
  const WallTime cut_off = wall_time_of(now - kLogRetention);
  std::error_code error;
  std::filesystem::directory_iterator entries(log_directory, error);
  if (error) return fmt::format("failed to read log directory: {}", error_code_text(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = entries->path();
    // Removes a link itself, not its target; a failure just leaves the entry for a later pruning.
    if (is_old_log_file(path, cut_off)) ::unlink(path.c_str());
  }
  return std::nullopt;
}

void prune_old_logs(const std::filesystem::path& log_directory) {
  if (auto warning = prune_old_logs(log_directory, std::chrono::system_clock::now())) {
    std::fprintf(stderr, "Warning: %s\n", warning->c_str());
  }
}

std::optional<std::filesystem::path> missing_log_directory(const std::filesystem::path& cwd) {
  std::error_code error;
  for (const auto& directory : {config::dot_directory(cwd), config::dot_directory(cwd) / config::kLogsDirectory}) {
    // Looks at the entry itself, so a dangling link counts as there and is not taken for something
    // logging made. With .zarn present and logs missing the answer is .zarn/logs, which keeps the
    // rest of .zarn out of a later removal.
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory, error))) return directory;
  }
  return std::nullopt;
}

void remove_made_log_directory(const std::filesystem::path& made) {
  std::error_code ignored;
  // Deletes everything below as well, log files included, so pass only what missing_log_directory
  // returned.
  std::filesystem::remove_all(made, ignored);
}

[[nodiscard]] std::expected<platform::log::LogGuard, LoggingError> init_logging(const std::filesystem::path& cwd, bool verbose) {
  const std::filesystem::path directory = config::dot_directory(cwd) / config::kLogsDirectory;
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) {
    return std::unexpected(LoggingError{
        fmt::format("failed to initialize logging: {}: {}", blocking_path(cwd).string(), error_code_text(error))});
  }
  // No logger is installed yet, so a warning goes to standard error.
  prune_old_logs(directory);
  auto guard = platform::log::install(
      {.directory = directory, .file_prefix = std::string(kLogPrefix), .verbose = verbose});
  if (!guard) {
    return std::unexpected(LoggingError{fmt::format("failed to initialize logging: {}", guard.error().message())});
  }
  return std::move(*guard);
}

}  // namespace zarn::cli
