/*
 * Checks which variables reach a child, through a real /usr/bin/env run for the withheld list and
 * through a direct call of child_environment for the C library's tunables. Both the environment
 * and the withheld list are process-wide, so the tests change them through scope guards that undo
 * the change at the end of the scope, and they filter what they compare by name.
 */
#include "platform/process/child_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/process/run.hpp"

namespace zarn::platform::process {
namespace {

using namespace std::chrono_literals;

// A variable of ours for the test's length; these names are set nowhere else.
class Variable {
 public:
  Variable(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  // Unsets rather than restores, so a value the variable had before the test would be lost.
  ~Variable() { ::unsetenv(name_.c_str()); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::string name_;
};

// Leaves the program's list empty again, as every other test here expects it.
class Withholding {
 public:
  explicit Withholding(std::vector<std::string> names) { withhold_from_children(std::move(names)); }
  ~Withholding() { withhold_from_children({}); }
  Withholding(const Withholding&) = delete;
  Withholding& operator=(const Withholding&) = delete;
};

// Returns the lines of the child's standard output that begin with prefix, in the order the child
// printed them, so expected lists must follow the order of the child's entries.
std::vector<std::string> settings_seen_by(const Command& spec, std::string_view prefix) {
  const auto outcome = run(spec, RunOptions{.timeout = 30s});
  EXPECT_TRUE(outcome.has_value());
  std::vector<std::string> found;
  // A failed run has no output to read; empty text lets the caller's comparison fail instead of
  // dereferencing an error.
  std::istringstream lines(outcome ? outcome->out.text : "");
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

TEST(ChildEnvironment, WithheldVariablesReachNoChildUnlessItsCommandSetsThem) {
  const Variable key("ZARN_ENV_TEST_KEY", "sk-secret");
  const Variable other_key("ZARN_ENV_TEST_OTHER_KEY", "sk-other");
  const Variable kept("ZARN_ENV_TEST_KEPT", "visible");
  // The empty name and A=B are dropped by the filter, and a name that is not set matches nothing;
  // the valid names around them must still be withheld.
  const Withholding withheld({"ZARN_ENV_TEST_KEY", "", "A=B", "ZARN_ENV_TEST_NEVER_SET", "ZARN_ENV_TEST_OTHER_KEY"});

  Command plain{.program = "/usr/bin/env"};
  Command setting_one = plain;
  setting_one.set_env("ZARN_ENV_TEST_OTHER_KEY", "given");
  // Copied after set_env, so it carries the same change but starts from no inherited entries.
  Command empty = setting_one;
  empty.environment.inherit = false;
  struct Case {
    const Command& spec;
    std::vector<std::string> seen;
  };
  // In the second case the given value comes last because changes are appended after the inherited
  // entries.
  const Case cases[] = {
      {plain, {"ZARN_ENV_TEST_KEPT=visible"}},
      {setting_one, {"ZARN_ENV_TEST_KEPT=visible", "ZARN_ENV_TEST_OTHER_KEY=given"}},
      {empty, {"ZARN_ENV_TEST_OTHER_KEY=given"}},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_seen_by(c.spec, "ZARN_ENV_TEST_"), c.seen);
}

TEST(ChildEnvironment, ANewListReplacesTheOldOne) {
  const Variable first("ZARN_ENV_TEST_FIRST", "1");
  const Variable second("ZARN_ENV_TEST_SECOND", "2");
  const Withholding withheld({"ZARN_ENV_TEST_FIRST"});
  // The guard's destructor empties whichever list is current, so this second list is cleared too.
  withhold_from_children({"ZARN_ENV_TEST_SECOND"});
  EXPECT_EQ(settings_seen_by(Command{.program = "/usr/bin/env"}, "ZARN_ENV_TEST_"),
            std::vector<std::string>{"ZARN_ENV_TEST_FIRST=1"});
}

}  // namespace
}  // namespace zarn::platform::process

namespace zarn::platform::process {
namespace {

std::vector<std::string> tunables_entries() {
  std::vector<std::string> found;
  for (const std::string& entry : child_environment(Environment{})) {
    if (entry.starts_with("GLIBC_TUNABLES=") || entry.starts_with("ZARN_GLIBC_TUNABLES_BEFORE=")) found.push_back(entry);
  }
  // The order within environ is not part of the check; sorted, GLIBC_TUNABLES comes before
  // ZARN_GLIBC_TUNABLES_BEFORE, as in the expected list.
  std::ranges::sort(found);
  return found;
}

// The C library's tunables are the user's: a child gets them as we were given them, whatever
// other variable claims to hold an earlier value.
TEST(ChildEnvironment, ChildrenGetTheHeapTunableAsWeWereGivenIt) {
  // The Variable guard would unset the user's own setting at the end, so the test does not run
  // over one.
  if (std::getenv("GLIBC_TUNABLES") != nullptr) GTEST_SKIP() << "the test sets GLIBC_TUNABLES itself";
  struct Case {
    std::string tunables;
    std::string before;  // empty: not set
  };
  const Case cases[] = {
      {"glibc.malloc.hugetlb=1", "-"},
      {"glibc.malloc.check=0:glibc.malloc.hugetlb=1", "=glibc.malloc.check=0"},
      {"glibc.malloc.check=0", ""},
  };
  for (const auto& c : cases) {
    const Variable tunables("GLIBC_TUNABLES", c.tunables);
    std::vector<std::string> expected{"GLIBC_TUNABLES=" + c.tunables};
    // Only the tunable is set here, so exactly one entry must come back.
    if (c.before.empty()) {
      EXPECT_EQ(tunables_entries(), expected);
      continue;
    }
    const Variable before("ZARN_GLIBC_TUNABLES_BEFORE", c.before);
    expected.push_back("ZARN_GLIBC_TUNABLES_BEFORE=" + c.before);
    EXPECT_EQ(tunables_entries(), expected) << c.tunables;
  }
}

}  // namespace
}  // namespace zarn::platform::process
