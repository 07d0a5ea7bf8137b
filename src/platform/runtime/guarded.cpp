#include "platform/runtime/guarded.hpp"

#include <unistd.h>

namespace zarn::platform::runtime {

std::string TaskFailure::message() const { return "task '" + task + "' failed: " + what; }

void report_to_stderr(const TaskFailure& failure) noexcept {
  try {
    std::string line = "zarn: " + failure.message();
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    line += '\n';
    // One write, so that lines from several threads do not interleave.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  } catch (...) {
    // Out of memory while reporting: nothing sensible is left to do.
  }
}

}  // namespace zarn::platform::runtime
