/*
 * Appends bytes to a file named after a UTC day, holding one POSIX descriptor at a time. Until
 * open has succeeded, write discards its input; afterwards it adds to that day's file until open
 * is called again. Failed system calls come back as error text.
 */
#include "platform/log/daily_file.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace zarn::platform::log {

std::string daily_file_name(std::string_view prefix, std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{}.{:04}-{:02}-{:02}", prefix, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

DailyFile::DailyFile(std::filesystem::path directory, std::string prefix)
    : directory_(std::move(directory)), prefix_(std::move(prefix)) {}

// Leaves -1 in the source, so its destructor does not close the descriptor this object now owns.
DailyFile::DailyFile(DailyFile&& other) noexcept
    : directory_(std::move(other.directory_)),
      prefix_(std::move(other.prefix_)),
      day_(other.day_),
      fd_(std::exchange(other.fd_, -1)),
      write_failed_(other.write_failed_) {}

DailyFile::~DailyFile() { close(); }

void DailyFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

[[nodiscard]] std::expected<void, std::string> DailyFile::open(std::chrono::sys_days day) {
  close();
  day_ = day;
  write_failed_ = false;
  const std::filesystem::path path = directory_ / daily_file_name(prefix_, day);
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) {
    return std::unexpected("cannot open log file " + path.string() + ": " +
                           std::generic_category().message(errno));
  }
  return {};
}

[[nodiscard]] std::expected<void, std::string> DailyFile::write(std::string_view bytes) {
  // Dropping is reported as success, because open has already returned the error for this day.
  if (fd_ < 0) return {};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      // The exchange yields the earlier flag, so only the first failure since open gets past this
      // line.
      if (std::exchange(write_failed_, true)) return {};
      return std::unexpected("cannot write log file " +
                             (directory_ / daily_file_name(prefix_, *day_)).string() + ": " +
                             std::generic_category().message(error));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace zarn::platform::log
