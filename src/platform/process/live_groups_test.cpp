#include "platform/process/live_groups.hpp"

#include <gtest/gtest.h>

#include "platform/process/child.hpp"
#include "platform/process/process_test_support.hpp"

namespace zarn::platform::process {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::live_members_of_group;

Child started(const std::string& command) {
  auto child = Child::spawn(shell_command("/bin/sh", command));
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

// What a way out of the program does: every running group ends, one that ignores SIGTERM and
// the processes a leader started included, while a child already reaped is not named again.
TEST(LiveGroups, EveryRunningGroupEndsOnTheWayOut) {
  auto finished = started("exit 0");
  ASSERT_TRUE(finished.wait(std::nullopt).has_value());
  auto obeying = started("sleep 300 & wait");
  auto stubborn = started("trap '' TERM; sleep 300 & wait");
  ASSERT_TRUE(eventually([&] { return live_members_of_group(stubborn.pid()).size() == 2; }));

  end_live_groups(50ms);

  for (Child* child : {&obeying, &stubborn}) {
    EXPECT_TRUE(eventually([&] { return live_members_of_group(child->pid()).empty(); })) << child->pid();
    const auto waited = child->wait(std::nullopt);
    ASSERT_TRUE(waited.has_value());
    EXPECT_TRUE(waited->status.signal.has_value());
  }
}

TEST(LiveGroups, AFullTableSaysSoAndForgettingFreesASlot) {
  std::vector<pid_t> taken;
  // Ids far above any real pid, so that nothing is ever signalled by mistake.
  for (pid_t fake = 1 << 30; remember_live_group(fake); ++fake) taken.push_back(fake);
  ASSERT_FALSE(taken.empty());
  forget_live_group(taken.back());
  EXPECT_TRUE(remember_live_group(taken.back()));
  for (const pid_t fake : taken) forget_live_group(fake);
}

}  // namespace
}  // namespace zarn::platform::process
