/*
 * Turns a process error into readable text, combining a phrase chosen by kind with the quoted
 * subject and, where it helps, the system's own wording.
 */
#include "platform/process/process_error.hpp"

#include <system_error>

namespace zarn::platform::process {

std::string ProcessError::os_text() const {
  // os_error must hold an errno value, as the system category looks it up as one on POSIX.
  return std::system_category().message(os_error);
}

std::string ProcessError::message() const {
  const std::string quoted = "'" + subject + "'";
  switch (kind) {
    case ProcessErrorKind::program_not_found:
      return "program " + quoted + " not found: " + os_text();
    case ProcessErrorKind::permission_denied:
      return "cannot execute " + quoted + ": " + os_text();
    case ProcessErrorKind::bad_working_directory:
      return "cannot use working directory " + quoted + ": " + os_text();
    case ProcessErrorKind::invalid_argument:
      return "invalid process argument " + quoted + ": " + os_text();
    case ProcessErrorKind::spawn_failed:
      return "cannot start " + quoted + ": " + os_text();
    // The one kind whose message leaves out os_text(), so os_error has no effect on it.
    case ProcessErrorKind::stdin_unavailable:
      return "standard input of " + quoted + " is not open for writing";
    case ProcessErrorKind::write_failed:
      return "cannot write to standard input of " + quoted + ": " + os_text();
    case ProcessErrorKind::wait_failed:
      return "waiting for " + quoted + " failed: " + os_text();
  }
  // Reached only when kind holds a value outside the enumerators, since each of them returns
  // above.
  return os_text();
}

}  // namespace zarn::platform::process
