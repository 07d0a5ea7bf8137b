#pragma once

#include <filesystem>
#include <string_view>

#include "core/custom_command/custom_command.hpp"

// Finding command files: every "*.md" below a commands directory, directory links followed.
//
//   CustomCommandMap commands;
//   for (const auto& dir : skill::skill_search_dirs(project, "commands"))
//     if (is_directory(dir)) discover_custom_commands(dir, dir, commands);
//   // or simply: auto commands = load_custom_commands(project);
namespace zarn::core::custom_command {

inline constexpr std::string_view kDiscoveryLogTarget = "zarn_core::custom_command::discovery";

// Adds the commands below `dir`, named relative to `base`; a name already present is kept and its
// new file not read. A directory is never entered again from inside itself (a link to an
// ancestor), so a looping tree ends.
void discover_custom_commands(const std::filesystem::path& dir, const std::filesystem::path& base,
                              CustomCommandMap& commands);

// Every existing directory of skill_search_dirs(project, "commands"), in its order: the project's
// .zarn, .agents, .claude, then the home directory's.
CustomCommandMap load_custom_commands(const std::filesystem::path& project);

}  // namespace zarn::core::custom_command
