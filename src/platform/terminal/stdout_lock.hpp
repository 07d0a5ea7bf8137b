#pragma once

#include <mutex>
#include <string_view>

namespace zarn::platform::terminal {

// Held by every write to the terminal while the session runs, so that bytes of two writers never
// interleave. The crash and signal path writes without it: it cannot wait for a lock, so it stops
// the writers instead (stop_terminal_writes) and then writes alone.
std::mutex& stdout_lock();

// All of `bytes` to `fd`, with stdout_lock held; 0 or the errno. Once writes are stopped it
// writes nothing more, not even the rest of a write cut short: ECANCELED.
[[nodiscard]] int write_to_terminal(int fd, std::string_view bytes);

// From now on write_to_terminal writes nothing; returns once no write of another thread is on its
// way (one blocked on a slow terminal is interrupted), or after a short while if one stays. Safe
// in a signal handler.
void stop_terminal_writes() noexcept;
// For a terminal held anew.
void resume_terminal_writes() noexcept;

}  // namespace zarn::platform::terminal
