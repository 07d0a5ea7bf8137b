#pragma once

#include <filesystem>

#include "cli/config_cmd/error.hpp"

// Checks made before a command asks anything about the project file it will edit.
//
//   if (auto fit = check_project_file(context.project_path); !fit) return fit;
namespace zarn::cli::config_cmd {

// The project file `<project>/.zarn/settings.toml` must resolve inside `<project>`: a link out of
// it (a cloned repository can ship one) is refused, naming the link and where it leads. A file
// that is there must also have `agents` and `settings` in forms an agent can be added to.
[[nodiscard]] Outcome<> check_project_file(const std::filesystem::path& project_path);

}  // namespace zarn::cli::config_cmd
