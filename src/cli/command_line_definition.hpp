#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The definition of zarn's command tree: what the parser accepts and what the help shows.
namespace zarn::cli {

struct OptionDefinition {
  char short_name = 0;  // 0: long form only
  std::string_view long_name;
  std::string_view value_name;  // empty for a flag
  bool value_optional = false;  // "--resume [ID]"
  std::string_view help;
  std::string_view default_value;  // shown in the help
  std::string_view conflicts_with;  // long name of an option it cannot be used with
};

struct CommandDefinition {
  std::string_view name;
  std::string_view about;
  std::vector<OptionDefinition> options;  // without the generated help and version flags
  std::vector<CommandDefinition> subcommands;
  bool needs_subcommand = false;
  bool takes_command_path = false;  // the top-level `help`: the words after it name a command
};

inline constexpr std::string_view kProgramName = "zarn";
inline constexpr std::string_view kVersion = "0.11.13";

const CommandDefinition& build_cli_command();

// The command reached by following `path` from the top, or nullptr.
const CommandDefinition* find_command(std::span<const std::string> path);

// The help of the command at `path` (which must exist).
std::string render_help(const CommandDefinition& command, std::span<const std::string> path);

}  // namespace zarn::cli
