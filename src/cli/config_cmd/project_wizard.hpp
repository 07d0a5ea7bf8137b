#pragma once

#include <filesystem>

#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"

// The project half of `config init`: the agents of the project file, from a preset built on the
// providers' model lists or one agent wizard per agent.
namespace zarn::cli::config_cmd {

[[nodiscard]] Outcome<> run_project_wizard(Context& context, const std::filesystem::path& project_path);

}  // namespace zarn::cli::config_cmd
