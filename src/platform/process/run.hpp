#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>

#include "platform/process/child.hpp"
#include "platform/process/output.hpp"
#include "platform/process/process_error.hpp"
#include "platform/process/command.hpp"

namespace zarn::platform::process {

struct RunOptions {
  std::optional<std::chrono::milliseconds> timeout{};  // none: wait as long as it takes
  std::stop_token stop{};
  LineHandler on_line{};  // on the reader thread, as lines complete
  std::size_t keep_bytes = 1024 * 1024;  // per stream
  std::size_t max_line_bytes = 64 * 1024;
  Decoding decoding = Decoding::lossy;
  std::chrono::milliseconds kill_grace{200};
  // After the child has gone, how long to go on reading pipes that a process it left behind
  // still holds open.
  std::chrono::milliseconds drain_after_exit{1000};
};

struct Outcome {
  pid_t pid = -1;  // also the id of the child's process group
  ExitStatus status{};
  bool timed_out = false;
  bool cancelled = false;
  CollectedOutput out{};
  CollectedOutput err{};
  bool output_cut_off = false;  // reading stopped while a pipe was still open
};

// Runs the child to its end. On time-out or cancel its whole process group is killed
// (SIGTERM, kill_grace, SIGKILL) and the child is reaped; whatever a child that exits by itself
// left running in its group is not touched here, and stays on the live list for the way out. A stdin pipe asked for in the command is closed at
// once. Every on_line call has returned when run returns.
//   RunOptions options{.timeout = 120s, .stop = token,
//                      .on_line = [&](Stream, std::string line) { progress.send(line); }};
//   auto outcome = run(shell_command(shell, command), options);
[[nodiscard]] std::expected<Outcome, ProcessError> run(const Command& spec, const RunOptions& options);

}  // namespace zarn::platform::process
