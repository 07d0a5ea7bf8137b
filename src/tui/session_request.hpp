#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace zarn::tui {

// What the terminal session starts with. A plain record, so that the command line, which hands
// it over without linking the session, can build one.
struct TuiRequest {
  config::LoadedConfig config;
  std::vector<std::string> warnings;  // shown after the banner
  // Absent: no --resume; holding nullopt: --resume without an id.
  std::optional<std::optional<std::string>> resume;
  std::filesystem::path working_dir;
  std::string_view version;
};

}  // namespace zarn::tui
