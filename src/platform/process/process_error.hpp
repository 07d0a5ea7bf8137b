#pragma once

#include <string>

namespace zarn::platform::process {

enum class ProcessErrorKind {
  program_not_found,      // no such file, or no match on the child's PATH
  permission_denied,      // found but not executable
  bad_working_directory,  // missing, not a directory, or not accessible
  invalid_argument,       // a NUL byte in the program, an argument or the environment
  spawn_failed,           // any other failure to start (pipes, resources, exec format)
  stdin_unavailable,      // no stdin pipe was asked for, or it was closed already
  write_failed,           // the child closed its end of stdin, or the write failed
  wait_failed,            // waiting for the child failed (someone else reaped it)
};

// Why a child could not be started or talked to.
//   fmt::print("failed to spawn '{}': {}", cmd, error.os_text());   // the OS text alone
//   fmt::print("{}", error.message());                               // self-contained line
struct ProcessError {
  ProcessErrorKind kind = ProcessErrorKind::spawn_failed;
  int os_error = 0;     // errno value
  std::string subject{};  // the program, directory or argument the error is about

  // The operating system's text for os_error, e.g. "No such file or directory".
  std::string os_text() const;
  std::string message() const;
};

}  // namespace zarn::platform::process
