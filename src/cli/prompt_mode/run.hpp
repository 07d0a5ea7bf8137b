#pragma once

#include <filesystem>
#include <string>

#include "cli/prompt_mode/output.hpp"
#include "config/records.hpp"

namespace zarn::cli::prompt_mode {

inline constexpr int kToldToGo = 1;

// Runs one addressed prompt through every queued agent and prints text or JSON lines.
// Returns the process exit code: 0 all runs completed, 1 a run failed or the session could not be
// saved (a warning on standard error names the file), 2 set-up or addressing, kToldToGo when the
// exit signal came before the prompt was sent (the process then ends by the signal).
// Agents run in full-auto unless the mode was given on the command line (it is then already in
// the configuration's settings); either way whatever would ask the user is denied at once.
int run_prompt_mode(config::LoadedConfig config, std::filesystem::path working_directory,
                    std::string prompt, bool json, bool approval_mode_given = false);

// Where a run reads piped input and writes; the plain call uses the process's own streams.
struct PromptModeIo {
  int input_fd = 0;
  PromptStreams streams{};
  // Readable once the process is told to go: the answer printed so far is kept and saved, and
  // nobody else answers. -1 for none.
  int exit_fd = -1;
};

int run_prompt_mode_with(const PromptModeIo& io, config::LoadedConfig config,
                         std::filesystem::path working_directory, std::string prompt, bool json,
                         bool approval_mode_given);

}  // namespace zarn::cli::prompt_mode
