/*
 * Binds prompt mode to the process's stdout and stderr, with isatty deciding whether answers are
 * sanitised.
 */
#include "cli/prompt_mode/output.hpp"

#include <unistd.h>

namespace zarn::cli::prompt_mode {

PromptStreams process_streams() {
  return PromptStreams{.out = stdout,
                       .err = stderr,
                       .sanitize_out = ::isatty(STDOUT_FILENO) == 1};
}

}  // namespace zarn::cli::prompt_mode
