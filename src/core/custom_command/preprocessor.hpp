#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/custom_command/custom_command.hpp"

// The shell step of a custom command: each shell marker the command file wrote is run with
// `sh -c` and replaced by what it printed; a marker that came in with the arguments is text.
//
//   ResolvedCommandInput input = resolve_custom_command_input(command.body, arguments);
//   std::string message = preprocess_shell_commands(input);
namespace zarn::core::custom_command {

struct ShellStepOptions {
  std::string shell = "sh";  // looked up on the search path
  // The loop waits for every command, so none may hold the session for ever: past the limit its
  // process group is killed and it reads as ended by a signal.
  std::chrono::milliseconds time_limit{30'000};
  // Asked for, it ends the command running as the limit would, and no later one starts: the
  // text is then the caller's to drop.
  std::stop_token stop{};
  std::function<void(std::string_view command)> on_command{};  // before each command starts
};

// Runs the markers of `input.shell_markers` one after another, in text order, and returns the
// text with each replaced: the trimmed standard output of a command that exited with 0, else
// "[Error: command failed (exit N): stderr]" (N is -1 after a signal), or "[Error: failed to
// execute: command: reason]". Output is never searched for markers again. What a command gives
// is cut as the shell tool cuts its output, with the same note. Standard input is /dev/null: the
// terminal is in raw mode and belongs to the session.
std::string preprocess_shell_commands(const ResolvedCommandInput& input, const ShellStepOptions& options = {});

}  // namespace zarn::core::custom_command
