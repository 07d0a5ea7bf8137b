#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::platform::process {

enum class StdinMode {
  null,     // /dev/null: a child that reads stdin sees end of input at once
  pipe,     // the caller writes through Child::write_stdin and closes with close_stdin
  inherit,  // our own stdin (a child in its own process group that reads a terminal is stopped)
};

enum class OutputMode {
  pipe,     // read, split into lines and collected
  inherit,  // straight to our own stream, unread
  discard,  // /dev/null
};

// The child's environment: our own less the withheld variables (child_environment.hpp), or an
// empty one, with changes applied in order. Our own is read from `environ` at each spawn, so
// nobody may call setenv while children start.
struct Environment {
  bool inherit = true;
  // (name, value) sets a variable, replacing an existing one; (name, nullopt) removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> changes{};
};

// What to start. `program` is run directly (no shell); a name without '/' is looked up in the
// PATH the child will have, relative entries and paths against the child's working directory.
//   Command s{.program = "git", .args = {"status"}, .working_directory = root};
//   s.set_env("GIT_PAGER", "cat");
//   Command sh = shell_command("/bin/sh", "make -j4 2>&1 | tail");
struct Command {
  std::string program{};
  std::vector<std::string> args{};  // after argv[0], which is `program` as given
  std::optional<std::string> working_directory{};
  Environment environment{};
  StdinMode stdin_mode = StdinMode::null;
  OutputMode stdout_mode = OutputMode::pipe;
  OutputMode stderr_mode = OutputMode::pipe;

  Command& set_env(std::string name, std::string value);
};

// What a change of the environment may name: a child is not started for a change naming
// anything else.
bool is_variable_name(std::string_view name);

// `<shell> -c <command>`, everything else at its default.
Command shell_command(std::string shell_path, std::string command);

}  // namespace zarn::platform::process
