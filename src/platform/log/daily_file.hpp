#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The writer's view of the log directory: one append-only file per UTC day.
namespace zarn::platform::log {

// "<prefix>.YYYY-MM-DD"
std::string daily_file_name(std::string_view prefix, std::chrono::sys_days day);

class DailyFile {
 public:
  DailyFile(std::filesystem::path directory, std::string prefix);
  DailyFile(DailyFile&& other) noexcept;
  DailyFile& operator=(DailyFile&&) = delete;
  DailyFile(const DailyFile&) = delete;
  ~DailyFile();

  // Makes `day` the current day and opens its file (created when missing). On failure the day
  // still becomes current and writes are dropped until the next day. Returns the error text.
  [[nodiscard]] std::expected<void, std::string> open(std::chrono::sys_days day);

  std::optional<std::chrono::sys_days> day() const { return day_; }

  // Appends to the current file; the first failure per file is returned, later ones are silent.
  [[nodiscard]] std::expected<void, std::string> write(std::string_view bytes);

 private:
  void close();

  std::filesystem::path directory_;
  std::string prefix_;
  std::optional<std::chrono::sys_days> day_;
  int fd_ = -1;
  bool write_failed_ = false;
};

}  // namespace zarn::platform::log
