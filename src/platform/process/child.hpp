#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "platform/process/output.hpp"
#include "platform/process/output_reader.hpp"
#include "platform/process/process_error.hpp"
#include "platform/process/command.hpp"

namespace zarn::platform::process {

// How a child ended. A child ended by a signal has no code.
struct ExitStatus {
  std::optional<int> code{};
  std::optional<int> signal{};
  bool success() const { return code == 0; }
};

enum class WaitEnd { exited, timed_out, cancelled };

struct WaitResult {
  WaitEnd end = WaitEnd::exited;
  ExitStatus status{};  // when exited
};

struct ChildOptions {
  OutputOptions output{};  // without on_line, lines are queued for read_line
  // Time between SIGTERM and SIGKILL to the process group.
  std::chrono::milliseconds kill_grace{200};
};

// A running child in its own process group (pgid == pid), for long-lived children such as
// servers spoken to over stdin/stdout. Its output is drained by a thread of its own from the
// start. The group is on the live list (live_groups.hpp) until it is empty. Destroying the
// Child kills the whole group if the child has not exited yet, reaps it and stops reading,
// without waiting for pipes that others still hold open.
//   Command spec{.program = "server", .stdin_mode = StdinMode::pipe,
//             .stderr_mode = OutputMode::inherit};
//   auto child = Child::spawn(spec);
//   if (!child) return child.error().message();
//   child->write_stdin(request + "\n");
//   auto reply = child->read_line(steady_clock::now() + 10s);
// write_stdin and close_stdin may be called from any thread; read_line from one thread at a
// time; wait and terminate from the owner.
class Child {
 public:
  [[nodiscard]] static std::expected<Child, ProcessError> spawn(const Command& spec, ChildOptions options = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  pid_t pid() const;

  // Blocks until everything is written. Writing after the child closed its stdin is an error
  // (write_failed), never a SIGPIPE for us.
  [[nodiscard]] std::expected<void, ProcessError> write_stdin(std::string_view data);
  void close_stdin();  // waits for a write in progress

  LineRead read_line(std::optional<Deadline> deadline, std::stop_token stop = {});

  // Waits for the child to exit and takes its status. The rest of the process group is left
  // alone: while something still runs in it, the exited child is left to the live list unreaped.
  [[nodiscard]] std::expected<WaitResult, ProcessError> wait(std::optional<Deadline> deadline,
                                                             std::stop_token stop = {});
  // SIGTERM to the group, up to kill_grace for the child to exit, SIGKILL to the group, reap.
  // The group is signalled before the child is reaped, so its id cannot have been reused.
  // After the child has exited (wait returned its status) this only returns that status.
  [[nodiscard]] std::expected<ExitStatus, ProcessError> terminate();

  // Waits until both pipes have reached end of file (false: deadline or stop came first).
  bool wait_output_end(std::optional<Deadline> deadline, std::stop_token stop = {});
  void stop_reading();
  CollectedOutput collected(Stream stream) const;

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zarn::platform::process
