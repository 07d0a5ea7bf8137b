/*
 * Builds the text that reports a failed task by name.
 */
#include "platform/runtime/guarded.hpp"

namespace zarn::platform::runtime {

std::string TaskFailure::message() const { return "task '" + task + "' failed: " + what; }

}  // namespace zarn::platform::runtime
