#pragma once

#include <sys/types.h>

#include <chrono>

// The process groups of the children we started, so that every way out of the program can end
// them, a fatal signal included: nothing a child started in its group may outlive us. A group
// stays listed until it is empty, also after its leader exited by itself (a shell that left a
// job running in the background): the leader is then left unreaped, a zombie whose pid keeps the
// group's id from reuse, and a sweep reaps it once nothing else of the group runs. So a listed id
// never names a stranger's group. Child registers, hands over and forgets its own group; the ways
// out call end_live_groups.
//
//   end_live_groups(kLiveGroupGrace);   // after the front end returned, or in a signal handler
namespace zarn::platform::process {

inline constexpr std::chrono::milliseconds kLiveGroupGrace{200};

// Lock-free and allocation-free. A full table leaves the group untracked (false).
bool remember_live_group(pid_t group) noexcept;
// Before the caller reaps the leader itself (after killing the group, or when untracked).
void forget_live_group(pid_t group) noexcept;
// The leader, exited and not reaped, is left to the list: reaped at once when nothing else of its
// group runs, else by the first sweep that finds the group empty. False when the group is not
// listed: the caller reaps.
bool leave_exited_leader(pid_t group);
// Reaps the left leaders whose groups have emptied and forgets those groups; every spawn sweeps.
void sweep_live_groups();

// SIGTERM to every listed group still ours, up to `grace` for their leaders to exit, then SIGKILL
// to those groups. The leaders are not reaped: a zombie leader keeps its group's id from reuse.
// Safe in a signal handler.
void end_live_groups(std::chrono::milliseconds grace) noexcept;

}  // namespace zarn::platform::process
