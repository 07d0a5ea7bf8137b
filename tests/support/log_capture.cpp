/*
 * Captures what the process logger writes, for tests to compare. The constructor installs the
 * logger into a scratch directory and keeps its guard; lines() drops that guard, then reads the
 * files back through body(), which cuts off the stamp and the padding.
 */
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

namespace zarn::test {
namespace {

// "2025-01-01T00:00:00.000000Z" and the space after it.
constexpr std::size_t kStampWidth = 28;

// A line no longer than the stamp comes back whole; one with only spaces after it comes back
// empty.
std::string body(const std::string& line) {
  if (line.size() <= kStampWidth) return line;
  const std::size_t level = line.find_first_not_of(' ', kStampWidth);
  return level == std::string::npos ? std::string() : line.substr(level);
}

}  // namespace

LogCapture::LogCapture(bool verbose) {
  auto installed = platform::log::install({.directory = directory_.path(), .verbose = verbose, .clock = [] {
    return std::chrono::system_clock::time_point{std::chrono::seconds{1'735'689'600}};
  }});
  // A constructor has no result to return, so the failure is recorded in the running test and
  // guard_ stays empty.
  if (!installed) {
    ADD_FAILURE() << installed.error().message();
    return;
  }
  guard_.emplace(std::move(*installed));
}

std::vector<std::string> lines_containing(const std::vector<std::string>& lines, std::string_view needle) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::vector<std::string> LogCapture::lines() {
  // The logger must go before its files are read, or late lines could be missed.
  guard_.reset();
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory_.path())) files.push_back(entry.path());
  // Directory iteration has no set order; sorting by path makes the result repeatable.
  std::ranges::sort(files);
  std::vector<std::string> lines;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(body(line));
  }
  return lines;
}

}  // namespace zarn::test
