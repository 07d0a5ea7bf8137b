#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "tui/render/styled_line.hpp"

// The box that opens every conversation view: name, version and session id; the agents in reply
// order in their colours; the working directory and the /help hint.
//
//   auto rows = render_header({.working_directory = cwd, .session_id = id, .version = version,
//                              .reply_order = order, .agents = configs}, terminal_columns);
//   // six rows: the box, then one blank row; the caller inserts them above the viewport
namespace zarn::tui::render {

struct HeaderFacts {
  std::filesystem::path working_directory;
  std::string_view session_id;
  // The program's version, passed in because it is spelled by the command line's layer.
  std::string_view version;
  std::span<const std::string> reply_order;
  std::span<const config::AgentConfig> agents;
};

// Columns assumed when the terminal's size cannot be read.
inline constexpr std::size_t kHeaderFallbackColumns = 120;

// The box is as wide as its content needs, at least 40 columns, and never wider than
// `terminal_columns` (kHeaderFallbackColumns when unknown); each row is exactly that wide.
std::vector<StyledLine> render_header(const HeaderFacts& facts,
                                      std::optional<std::size_t> terminal_columns);

}  // namespace zarn::tui::render
