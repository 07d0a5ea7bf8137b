#pragma once

#include <mutex>

namespace zarn::platform::terminal {

// Held by every write to the terminal while the session runs, so that bytes of two writers never
// interleave. The crash and signal path writes without it: it cannot wait for a lock.
std::mutex& stdout_lock();

}  // namespace zarn::platform::terminal
