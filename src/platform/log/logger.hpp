#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Installing the process-wide logger (once, at start-up):
//
//   auto guard = log::install({.directory = cwd / ".zarn" / "logs", .verbose = cli.verbose});
//   if (!guard) return fail("failed to initialize logging: " + guard.error().message());
//   ... run ...
//   // leaving scope writes out the queue (waiting at most stop_timeout) and stops logging
//
// Lines go to <directory>/<file_prefix>.YYYY-MM-DD (UTC date of each line's time), appended.
namespace zarn::platform::log {

struct LoggerConfig {
  std::filesystem::path directory{};
  std::string file_prefix = "zarn.log";
  bool verbose = false;  // Debug and above instead of Info and above
  std::size_t queue_capacity = 128'000;  // lines; further lines are dropped while it is full
  std::chrono::milliseconds stop_timeout{2000};
  // Event times; the system clock when empty. Called while the logger's lock is held.
  std::function<std::chrono::system_clock::time_point()> clock{};
  // Runs on the writer thread before each batch; tests hold the writer with it.
  std::function<void()> before_write{};
};

struct LogError {
  std::string text;
  std::string message() const { return text; }
};

namespace detail {
struct Session;
}

// Owns the writer thread. While it lives, logging calls queue lines for the writer.
class LogGuard {
 public:
  LogGuard(LogGuard&& other) noexcept = default;
  LogGuard& operator=(LogGuard&& other) noexcept;
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  ~LogGuard();

 private:
  friend struct LogGuardProbe;
  friend std::expected<LogGuard, LogError> install(LoggerConfig config);
  LogGuard(std::shared_ptr<detail::Session> session, std::thread writer, std::chrono::milliseconds stop_timeout);
  void stop() noexcept;

  std::shared_ptr<detail::Session> session_;
  std::thread writer_;
  std::chrono::milliseconds stop_timeout_{};
  bool stopped_ = false;
};

// Opens today's file (an error when the directory is missing or the file cannot be opened) and
// starts the writer. Fails while another guard is alive.
[[nodiscard]] std::expected<LogGuard, LogError> install(LoggerConfig config);

}  // namespace zarn::platform::log
