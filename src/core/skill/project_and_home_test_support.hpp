#pragma once

// Helpers for tests of definition discovery: an environment variable set for one test, a project
// and a home directory to discover in, and a path as the log quotes it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace zarn::core::test {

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

// A project and a home directory side by side; HOME points at the home one for the test.
class ProjectAndHome : public ::testing::Test {
 protected:
  zarn::test::TempDir tree;
  std::filesystem::path project = tree.mkdir("project");
  std::filesystem::path home = tree.mkdir("home");
  ScopedEnv home_env{"HOME", home.string()};
};

inline std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace zarn::core::test
