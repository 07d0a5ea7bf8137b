#include "platform/process/live_groups.hpp"

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace zarn::platform::process {
namespace {

constexpr std::size_t kSlots = 512;
constexpr long kPollNanoseconds = 10'000'000;

std::array<std::atomic<pid_t>, kSlots> g_groups{};

static_assert(std::atomic<pid_t>::is_always_lock_free);

void signal_all(int signal_number) noexcept {
  for (auto& slot : g_groups) {
    const pid_t group = slot.load(std::memory_order_acquire);
    if (group > 0) ::kill(-group, signal_number);
  }
}

bool leader_exited(pid_t leader) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

bool all_leaders_exited() noexcept {
  for (auto& slot : g_groups) {
    const pid_t group = slot.load(std::memory_order_acquire);
    if (group > 0 && !leader_exited(group)) return false;
  }
  return true;
}

long long monotonic_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

bool remember_live_group(pid_t group) noexcept {
  for (auto& slot : g_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, group, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void forget_live_group(pid_t group) noexcept {
  for (auto& slot : g_groups) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

void end_live_groups(std::chrono::milliseconds grace) noexcept {
  const int saved_errno = errno;
  signal_all(SIGTERM);
  const long long until = monotonic_ns() + std::chrono::nanoseconds(grace).count();
  while (!all_leaders_exited() && monotonic_ns() < until) {
    const timespec pause{0, kPollNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
  // Also for leaders that obeyed: the rest of their groups may not have.
  signal_all(SIGKILL);
  errno = saved_errno;
}

}  // namespace zarn::platform::process
