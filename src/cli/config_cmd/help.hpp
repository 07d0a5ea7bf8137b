#pragma once

#include <string_view>

#include "cli/config_cmd/context.hpp"
#include "cli/config_cmd/error.hpp"

// `config help`: the built-in configuration manual, printed unchanged.
namespace zarn::cli::config_cmd {

extern const std::string_view CONFIG_MANUAL;

[[nodiscard]] Outcome<> run_help(Context& context);

}  // namespace zarn::cli::config_cmd
