#pragma once

#include <sys/types.h>

#include "platform/process/live_groups.hpp"

namespace zarn::platform::process {

// Whether the group is listed; the program never asks, it only sweeps and ends the list.
bool is_live_group(pid_t group) noexcept;

}  // namespace zarn::platform::process
