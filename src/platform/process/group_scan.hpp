#pragma once

#include <sys/types.h>

#include <vector>

namespace zarn::platform::process {

// Those of `groups` in which a process other than the leader still runs, from /proc; a zombie
// runs no more. A group is said to be empty only when no member was running, not even one that a
// member started and handed over to while /proc was being read (a double fork). When /proc cannot
// be read, or that stays in doubt, the groups not shown empty are said to run. Allocates.
std::vector<pid_t> groups_still_running(const std::vector<pid_t>& groups);

}  // namespace zarn::platform::process
