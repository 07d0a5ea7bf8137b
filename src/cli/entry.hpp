#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/http/client.hpp"
#include "tui/session_request.hpp"

namespace zarn::cli {

// The terminal session, handed in by main, which links it, so that the command line's library
// builds without the session's. Success, or the text shown after "Error: ".
using TerminalSession = std::function<std::expected<void, std::string>(tui::TuiRequest)>;

// The whole program from process start to exit; returns the exit code. `early_http` is a load of
// libcurl main began already (it is waited for before returning).
int real_main(int argc, char** argv, const TerminalSession& terminal_session,
              std::optional<platform::http::HttpPreload> early_http = std::nullopt);

}  // namespace zarn::cli
