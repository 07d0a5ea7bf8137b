#pragma once

namespace zarn::platform::runtime {

// Why a receive gave no item. Closed is final: for a Channel every sender is gone and the queue is
// drained; for a OneShot the answer was taken already or the sender went away without one.
enum class RecvError { Empty, TimedOut, Closed };

}  // namespace zarn::platform::runtime
