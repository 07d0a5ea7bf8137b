#pragma once

// Helpers for tests of definition discovery: real directory trees under a temporary directory,
// an environment variable set for one test, and the log lines written meanwhile.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.hpp"

namespace zarn::core::test {

namespace stdfs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    std::string pattern = (stdfs::temp_directory_path() / "zarn-tree-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~TempTree() {
    std::error_code error;
    stdfs::remove_all(root_, error);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const stdfs::path& root() const { return root_; }
  stdfs::path path(std::string_view relative) const { return root_ / relative; }

  stdfs::path write(std::string_view relative, std::string_view content) const {
    const stdfs::path file = path(relative);
    stdfs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  stdfs::path mkdir(std::string_view relative) const {
    stdfs::create_directories(path(relative));
    return path(relative);
  }
  // A link at `relative` whose content is `target`, as given (relative targets stay relative).
  stdfs::path link(std::string_view relative, const stdfs::path& target) const {
    const stdfs::path at = path(relative);
    stdfs::create_directories(at.parent_path());
    stdfs::create_symlink(target, at);
    return at;
  }
  std::string read(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  stdfs::path root_;
};

// Sets (or with nullopt unsets) a variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Installs the process logger into a temporary directory; lines() stops it and returns what was
// written, each without its timestamp (" WARN target: message k=\"v\"").
class LogCapture {
 public:
  LogCapture() {
    auto installed = platform::log::install({.directory = directory_.root(), .clock = [] {
      return std::chrono::system_clock::time_point{std::chrono::hours{24 * 20'000}};
    }});
    if (!installed) {
      ADD_FAILURE() << installed.error().message();
      return;
    }
    guard_.emplace(std::move(*installed));
  }

  std::vector<std::string> lines() {
    guard_.reset();
    std::vector<std::string> lines;
    for (const auto& entry : stdfs::directory_iterator(directory_.root())) {
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 28 ? line.substr(28) : line);
    }
    return lines;
  }

 private:
  TempTree directory_;
  std::optional<platform::log::LogGuard> guard_;
};

inline std::string quoted(const stdfs::path& path) { return "\"" + path.string() + "\""; }

}  // namespace zarn::core::test
