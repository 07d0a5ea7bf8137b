#pragma once

#include <cstdio>

// Where prompt mode writes.
namespace zarn::cli::prompt_mode {

struct PromptStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // Set for a stream that is a terminal: text from models and tools then loses its control
  // characters and escape sequences. Pipes get the bytes unchanged.
  bool sanitize_out = false;
  bool sanitize_err = false;
};

// The process's standard output and error, sanitised where they are terminals.
PromptStreams process_streams();

}  // namespace zarn::cli::prompt_mode
