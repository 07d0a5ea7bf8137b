/*
 * Takes one command from start to collected output. The order is fixed: spawn, close stdin, wait
 * for exit, deadline or stop request, terminate a child that did not exit by itself, then drain
 * the pipes. A failed spawn or wait comes back as an error, while a time-out or cancel is an
 * Outcome with its flag set.
 */
#include "platform/process/run.hpp"

namespace zarn::platform::process {
namespace {

// A timeout that reaches past the clock's range is clamped, since now + timeout would overflow:
// milliseconds::max() gives Deadline::max().
Deadline deadline_after(std::chrono::milliseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now);
  return timeout >= room ? Deadline::max() : now + timeout;
}

ChildOptions child_options(const RunOptions& options) {
  ChildOptions child;
  child.output.on_line = options.on_line ? options.on_line : [](Stream, std::string) {};
  child.output.keep_bytes = options.keep_bytes;
  child.output.max_line_bytes = options.max_line_bytes;
  child.output.decoding = options.decoding;
  child.kill_grace = options.kill_grace;
  return child;
}

}  // namespace

[[nodiscard]] std::expected<Outcome, ProcessError> run(const Command& spec, const RunOptions& options) {
  // Fixed before the spawn, so the time taken to start the child counts against the timeout.
  std::optional<Deadline> deadline;
  if (options.timeout) deadline = deadline_after(*options.timeout);
  auto child = Child::spawn(spec, child_options(options));
  if (!child) return std::unexpected(child.error());
  child->close_stdin();

  Outcome outcome;
  outcome.pid = child->pid();
  const auto waited = child->wait(deadline, options.stop);
  if (!waited) {
    // The wait's error is the one reported; the result of this clean-up is dropped.
    static_cast<void>(child->terminate());
    return std::unexpected(waited.error());
  }
  if (waited->end == WaitEnd::exited) {
    outcome.status = waited->status;
  } else {
    outcome.timed_out = waited->end == WaitEnd::timed_out;
    outcome.cancelled = waited->end == WaitEnd::cancelled;
    if (auto status = child->terminate()) outcome.status = *status;
  }

  // After a cancel the group is dead already; its last output is still worth reading.
  const auto drain_stop = outcome.cancelled ? std::stop_token() : options.stop;
  if (!child->wait_output_end(deadline_after(options.drain_after_exit), drain_stop)) {
    child->stop_reading();
    outcome.output_cut_off = true;
    child->wait_output_end(std::nullopt);
  }
  outcome.out = child->collected(Stream::out);
  outcome.err = child->collected(Stream::err);
  return outcome;
}

}  // namespace zarn::platform::process
