#pragma once

#include <expected>
#include <string>

#include "tui/session_request.hpp"

// The full-screen terminal session, the front door the program opens without -p:
//
//   auto ended = run_tui({.config = std::move(config), .warnings = warnings, .resume = cli.resume,
//                         .working_dir = cwd, .version = "0.11.13"});
//   if (!ended) { print("Error: " + ended.error()); return 1; }
namespace zarn::tui {

// Runs until the user quits or the terminal's input ends. The terminal is put back as it was
// before this returns, and by the crash and signal handlers if the process ends inside.
[[nodiscard]] std::expected<void, std::string> run_tui(TuiRequest request);

}  // namespace zarn::tui
