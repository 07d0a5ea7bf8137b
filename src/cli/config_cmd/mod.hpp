#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/config_cmd/error.hpp"
#include "cli/prompt.hpp"

// `zarn config …`: runs one action to its end and gives the exit code.
//
//   if (cli->command) return config_cmd::run_config_command(*cli->command);
//
// Results go to standard output; the error line, the interruption line and the prompts to
// standard error.
namespace zarn::cli::config_cmd {

// Where the commands write; the process's streams, or a recording in tests.
class Console {
 public:
  virtual ~Console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// What every action is handed.
struct Context {
  Console& console;
  prompt::Prompter& prompter;
  // Always the project file of the working directory; tests point it elsewhere.
  std::filesystem::path project_path = ".zarn/settings.toml";
};

// The project file as the commands name it in their output.
inline constexpr std::string_view kProjectFileText = ".zarn/settings.toml";

// 0 on success, 1 after "Error: {}\n", 130 after "\n" when a prompt was interrupted.
int run_config_command(const ConfigAction& action);
int run_config_command(const ConfigAction& action, Context& context);

}  // namespace zarn::cli::config_cmd
