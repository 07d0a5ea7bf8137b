#include "platform/process/live_groups.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "platform/process/child.hpp"
#include "platform/process/live_groups_test_support.hpp"
#include "platform/process/process_test_support.hpp"

namespace zarn::platform::process {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::live_members_of_group;
using testing::proc_info;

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

std::string first_line(Child& child) {
  auto read = child.read_line(std::chrono::steady_clock::now() + 30s);
  EXPECT_EQ(read.status, ReadStatus::line);
  return read.line.text;
}

bool running(pid_t pid) {
  const auto info = proc_info(pid);
  return info && testing::is_alive(*info);
}

// Whether `pid` is a child of ours not yet reaped.
bool unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// A shell that exits at once, leaving a sleep running in its group: the group's leader is the
// exited shell, and the sleep's pid is what the shell printed.
struct LeftBehind {
  Child shell;
  pid_t member = 0;
};

LeftBehind left_behind() {
  LeftBehind result{started("sleep 300 & echo $!"), 0};
  result.member = std::stoi(first_line(result.shell));
  const auto waited = result.shell.wait(std::nullopt);
  EXPECT_TRUE(waited.has_value() && waited->status.code == 0);
  return result;
}

TEST(LiveGroups, AGroupStaysListedWhileAMemberOutlivesItsLeaderAndEndsOnTheWayOut) {
  auto left = left_behind();
  const pid_t group = left.shell.pid();
  sweep_live_groups();
  EXPECT_TRUE(is_live_group(group));
  // The exited leader stays a zombie of ours, so that no stranger can take the group's id.
  EXPECT_TRUE(unreaped_child(group));
  ASSERT_TRUE(running(left.member));

  end_live_groups(50ms);

  EXPECT_TRUE(eventually([&] { return !running(left.member); })) << left.member;
  EXPECT_TRUE(eventually([&] {
    sweep_live_groups();
    return !is_live_group(group);
  }));
  EXPECT_FALSE(unreaped_child(group));
}

// A double fork: the shell's subshell starts a shell that starts the sleep and exits at once,
// as the leader exits too, so members hand their place on while the group is looked at. Caught
// in the act it must not look empty: the group stays listed with its leader unreaped, and the
// sleep ends on the way out.
TEST(LiveGroups, AGroupWhoseMemberHandsOverToItsChildAsTheLeaderExitsStaysListed) {
  for (int run = 0; run < 30; ++run) {
    auto shell = started("(sh -c 'sleep 300 & echo $!' &); echo dbl");
    const pid_t group = shell.pid();
    ASSERT_TRUE(shell.wait(std::nullopt).has_value());
    pid_t member = 0;
    for (int line = 0; line < 2 && member == 0; ++line)
      if (const std::string text = first_line(shell); text != "dbl") member = std::stoi(text);
    ASSERT_NE(member, 0);
    const bool listed = is_live_group(group) && unreaped_child(group);
    if (!listed) ::kill(member, SIGKILL);  // our own sleep, which the way out would miss
    ASSERT_TRUE(listed) << "run " << run;

    end_live_groups(50ms);

    EXPECT_TRUE(eventually([&] { return !running(member); })) << "run " << run;
    EXPECT_TRUE(eventually([&] {
      sweep_live_groups();
      return !is_live_group(group);
    })) << "run " << run;
  }
}

TEST(LiveGroups, AGroupLeavesTheListOnceEmptyAndItsLeaderIsReaped) {
  auto finished = started("exit 3");
  const auto waited = finished.wait(std::nullopt);
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->status.code, 3);
  EXPECT_FALSE(is_live_group(finished.pid()));
  EXPECT_FALSE(unreaped_child(finished.pid()));

  auto left = left_behind();
  const pid_t group = left.shell.pid();
  ::kill(left.member, SIGKILL);  // a sleep of our own making
  ASSERT_TRUE(eventually([&] { return !running(left.member); }));
  // Any later spawn sweeps.
  auto next = started("exit 0");
  EXPECT_FALSE(is_live_group(group));
  EXPECT_FALSE(unreaped_child(group));
  ASSERT_TRUE(next.wait(std::nullopt).has_value());
}

// A listed id that no child of ours holds any more may name a stranger's group by now: the way
// out leaves it alone. Here the stranger is a sleep that left our group for a session of its own.
TEST(LiveGroups, AnIdNoLongerOursIsNeverSignalled) {
  auto shell = started("setsid sleep 300 & echo $!");
  const pid_t stranger = std::stoi(first_line(shell));
  ASSERT_TRUE(shell.wait(std::nullopt).has_value());
  ASSERT_TRUE(eventually([&] {
    const auto info = proc_info(stranger);
    return info && info->pgrp == stranger;
  }));
  ASSERT_TRUE(remember_live_group(stranger));

  end_live_groups(50ms);
  std::this_thread::sleep_for(100ms);  // time for a signal, had one been sent, to take effect

  EXPECT_TRUE(running(stranger));
  forget_live_group(stranger);
  ::kill(stranger, SIGKILL);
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
