#pragma once

#include <cstdio>

// Where prompt mode writes.
namespace zarn::cli::prompt_mode {

struct PromptStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Set when standard output is a terminal: the answer text then loses its control characters
  // and escape sequences; a pipe or file gets its bytes unchanged. Every other line is sanitised
  // wherever it goes.
  bool sanitize_out = false;
};

// The process's standard output and error; the answer is sanitised where it meets a terminal.
PromptStreams process_streams();

}  // namespace zarn::cli::prompt_mode
