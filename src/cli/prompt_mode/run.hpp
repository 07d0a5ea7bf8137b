#pragma once

#include <filesystem>
#include <string>

#include "config/records.hpp"

namespace zarn::cli::prompt_mode {

// Runs one addressed prompt through every queued agent and prints text or JSON lines.
// Returns the process exit code: 0 all runs completed, 1 a run failed, 2 set-up or addressing.
int run_prompt_mode(config::LoadedConfig config, std::filesystem::path working_directory,
                    std::string prompt, bool json);

}  // namespace zarn::cli::prompt_mode
