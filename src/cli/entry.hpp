#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace zarn::cli {

// What the terminal session is started with; it is handed in by main, which links it, so that
// the command line's layer never depends on the terminal's.
struct TerminalSessionRequest {
  config::LoadedConfig config;
  std::vector<std::string> warnings;
  std::optional<std::optional<std::string>> resume;
  std::filesystem::path working_dir;
  std::string_view version;
};
// Success, or the text shown after "Error: ".
using TerminalSession = std::function<std::expected<void, std::string>(TerminalSessionRequest)>;

// The whole program from process start to exit; returns the exit code.
int real_main(int argc, char** argv, const TerminalSession& terminal_session);

}  // namespace zarn::cli
