#include "cli/prompt_mode/run.hpp"

#include <cstdio>

namespace zarn::cli::prompt_mode {

int run_prompt_mode(config::LoadedConfig, std::filesystem::path, std::string, bool) {
  std::fputs("Error: prompt mode is not built yet\n", stderr);
  return 1;
}

}  // namespace zarn::cli::prompt_mode
