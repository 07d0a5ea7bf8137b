#pragma once

#include "cli/command_line.hpp"
#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"

namespace zarn::cli::config_cmd {

// A provider to the user file, or an agent (and its reply-order entry) to the project file.
[[nodiscard]] Outcome<> run_add(AddTarget target, Context& context);

}  // namespace zarn::cli::config_cmd
