#pragma once

#include "cli/command_line.hpp"
#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"

namespace zarn::cli::config_cmd {

// Creates whichever settings file is missing (or the one the flag names) through the wizards.
[[nodiscard]] Outcome<> run_init(const InitAction& init, Context& context);

}  // namespace zarn::cli::config_cmd
