#pragma once

#include <sys/types.h>

#include <expected>

#include "platform/process/process_error.hpp"
#include "platform/process/command.hpp"
#include "platform/fs/unique_fd.hpp"

namespace zarn::platform::process {

using UniqueFd = fs::UniqueFd;

// A started child: the leader of its own process group (pgid == pid), not yet reaped.
struct SpawnedProcess {
  pid_t pid = -1;
  UniqueFd pidfd;  // invalid when the kernel has no pidfd_open
  UniqueFd stdin_write;
  UniqueFd stdout_read;  // non-blocking
  UniqueFd stderr_read;  // non-blocking
};

// Starts the child with posix_spawn. It gets fds 0, 1 and 2 only, default signal dispositions
// and an empty signal mask, whatever the calling thread has blocked or ignored.
[[nodiscard]] std::expected<SpawnedProcess, ProcessError> spawn_process(const Command& spec);

}  // namespace zarn::platform::process
