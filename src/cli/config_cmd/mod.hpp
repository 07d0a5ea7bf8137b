#pragma once

#include "cli/command_line.hpp"
#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"

// `zarn config …`: runs one action to its end and gives the exit code.
//
//   if (cli->command) return config_cmd::run_config_command(*cli->command);
//
// Results go to standard output; the error line, the interruption line and the prompts to
// standard error.
namespace zarn::cli::config_cmd {

// 0 on success, 1 after "Error: {}\n", 130 after "\n" when a prompt was interrupted.
int run_config_command(const ConfigAction& action);
int run_config_command(const ConfigAction& action, Context& context);

}  // namespace zarn::cli::config_cmd
