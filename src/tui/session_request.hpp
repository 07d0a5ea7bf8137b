#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "platform/terminal/held_terminal.hpp"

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
  // The terminal, when the caller held it from before the configuration loaded; else the
  // session takes it itself.
  std::unique_ptr<platform::terminal::HeldTerminal> terminal;
};

}  // namespace zarn::tui
