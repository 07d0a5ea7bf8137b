#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "platform/fs/read_file.hpp"
#include "platform/log/logger.hpp"

// For tests: the log lines that `action` wrote, read back from a logger in a scratch directory.
namespace zarn::core::persistence::test_support {

template <class Action>
std::string logged_lines(Action&& action) {
  namespace stdfs = std::filesystem;
  const stdfs::path dir = stdfs::temp_directory_path() / ("zarn_log_capture_" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
  {
    auto guard = platform::log::install({.directory = dir});
    if (!guard) return "<no logger: " + guard.error().message() + ">";
    action();
  }
  std::string lines;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    if (auto read = platform::fs::read_file_bounded(entry.path(), 1 << 20)) lines += read->bytes;
  }
  std::error_code ignored;
  stdfs::remove_all(dir, ignored);
  return lines;
}

}  // namespace zarn::core::persistence::test_support
