#pragma once

#include <filesystem>
#include <string_view>

#include "cli/prompt.hpp"

// What every action of `zarn config` is handed; apart from mod.hpp, whose dispatch includes
// every action.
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

}  // namespace zarn::cli::config_cmd
