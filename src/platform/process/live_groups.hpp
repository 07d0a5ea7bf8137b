#pragma once

#include <sys/types.h>

#include <chrono>

// The process groups of the children now running, so that every way out of the program can end
// them, a fatal signal included: nothing a child started may outlive us. Child registers and
// forgets its own group; the ways out call end_live_groups.
//
//   end_live_groups(kLiveGroupGrace);   // after the front end returned, or in a signal handler
namespace zarn::platform::process {

inline constexpr std::chrono::milliseconds kLiveGroupGrace{200};

// Lock-free and allocation-free. A full table leaves the group untracked (false).
bool remember_live_group(pid_t group) noexcept;
// Before the leader is reaped, so that a stale entry never names a reused id.
void forget_live_group(pid_t group) noexcept;

// SIGTERM to every remembered group, up to `grace` for their leaders to exit, then SIGKILL to
// every group. The leaders are not reaped: a zombie leader keeps its group's id from reuse.
// Safe in a signal handler.
void end_live_groups(std::chrono::milliseconds grace) noexcept;

}  // namespace zarn::platform::process
