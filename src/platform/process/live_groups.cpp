#include "platform/process/live_groups.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <vector>

#include "platform/process/group_scan.hpp"

namespace zarn::platform::process {
namespace {

constexpr std::size_t kSlots = 512;
constexpr long kPollNanoseconds = 10'000'000;

// A slot holds a group id in its low bits, and whether its leader was left to the list and
// whether a sweep is reaping it now. Zero is a free slot.
using Slot = std::uint64_t;
constexpr Slot kIdMask = 0xFFFF'FFFF;
constexpr Slot kLeft = Slot{1} << 32;
constexpr Slot kClaimed = Slot{1} << 33;

std::array<std::atomic<Slot>, kSlots> g_groups{};

static_assert(std::atomic<Slot>::is_always_lock_free);

pid_t id_of(Slot slot) noexcept { return static_cast<pid_t>(slot & kIdMask); }
Slot slot_of(pid_t group) noexcept { return static_cast<Slot>(group) & kIdMask; }

// Whether the group's id is still held by our own unreaped child, its leader. While it is, no
// other group can bear the id (a group's id is its first leader's pid, and a pid in use is never
// handed out), so signalling the id reaches our group or nobody.
bool still_ours(pid_t group) noexcept {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool leader_exited(pid_t leader) noexcept {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

// The groups a signal may go to: listed, not being reaped, and ours.
template <class Visit>
void for_each_signallable(Visit visit) noexcept {
  for (auto& slot : g_groups) {
    const Slot value = slot.load(std::memory_order_acquire);
    if (value == 0 || (value & kClaimed) != 0) continue;
    if (const pid_t group = id_of(value); still_ours(group)) visit(group);
  }
}

void signal_all(int signal_number) noexcept {
  for_each_signallable([signal_number](pid_t group) { ::kill(-group, signal_number); });
}

bool all_leaders_exited() noexcept {
  bool all = true;
  for_each_signallable([&all](pid_t group) { all = all && leader_exited(group); });
  return all;
}

long long monotonic_ns() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

std::atomic<Slot>* find_slot(Slot value) noexcept {
  for (auto& slot : g_groups)
    if (slot.load(std::memory_order_acquire) == value) return &slot;
  return nullptr;
}

void reap_left_leader(std::atomic<Slot>& slot, Slot value) {
  if (!slot.compare_exchange_strong(value, value | kClaimed, std::memory_order_acq_rel)) return;
  while (::waitpid(id_of(value), nullptr, 0) < 0 && errno == EINTR) {
  }
  slot.store(0, std::memory_order_release);
}

}  // namespace

bool remember_live_group(pid_t group) noexcept {
  for (auto& slot : g_groups) {
    Slot empty = 0;
    if (slot.compare_exchange_strong(empty, slot_of(group), std::memory_order_acq_rel)) return true;
  }
  return false;
}

void forget_live_group(pid_t group) noexcept {
  for (auto& slot : g_groups) {
    Slot expected = slot_of(group);
    if (slot.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
  }
}

bool leave_exited_leader(pid_t group) {
  std::atomic<Slot>* slot = find_slot(slot_of(group));
  if (slot == nullptr) return false;
  Slot running = slot_of(group);
  if (!slot->compare_exchange_strong(running, running | kLeft, std::memory_order_acq_rel)) return false;
  if (groups_still_running({group}).empty()) reap_left_leader(*slot, running | kLeft);
  return true;
}

void sweep_live_groups() {
  std::vector<pid_t> left;
  for (auto& slot : g_groups) {
    const Slot value = slot.load(std::memory_order_acquire);
    if ((value & kLeft) != 0 && (value & kClaimed) == 0) left.push_back(id_of(value));
  }
  if (left.empty()) return;
  const std::vector<pid_t> running = groups_still_running(left);
  for (const pid_t group : left) {
    if (std::ranges::find(running, group) != running.end()) continue;
    if (std::atomic<Slot>* slot = find_slot(slot_of(group) | kLeft)) reap_left_leader(*slot, slot_of(group) | kLeft);
  }
}

bool is_live_group(pid_t group) noexcept {
  for (auto& slot : g_groups) {
    const Slot value = slot.load(std::memory_order_acquire);
    if (value != 0 && id_of(value) == group) return true;
  }
  return false;
}

void end_live_groups(std::chrono::milliseconds grace) noexcept {
  const int saved_errno = errno;
  signal_all(SIGTERM);
  const long long until = monotonic_ns() + std::chrono::nanoseconds(grace).count();
  while (!all_leaders_exited() && monotonic_ns() < until) {
    const timespec pause{0, kPollNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
  // Also for leaders that obeyed, or had exited before: the rest of their groups may not have.
  signal_all(SIGKILL);
  errno = saved_errno;
}

}  // namespace zarn::platform::process
