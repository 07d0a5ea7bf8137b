#pragma once

#include <string_view>
#include <vector>

#include "tui/render/styled_line.hpp"
#include "platform/terminal/inline_terminal.hpp"

// Writing into the transcript: the scrollback above the viewport, where nothing written ever
// changes. A block (a header, an answer's rest, a notice) is followed by one empty line; single
// rows (tool calls and results) are not.
namespace zarn::tui::app {

using WriteResult = platform::terminal::InlineTerminal::Result;

// The lines, then one empty line; an empty list writes nothing at all.
[[nodiscard]] WriteResult push_transcript_block(platform::terminal::InlineTerminal& terminal, std::vector<render::StyledLine> lines);
[[nodiscard]] WriteResult push_error_notice(platform::terminal::InlineTerminal& terminal, std::string_view text);
[[nodiscard]] WriteResult push_warning_notice(platform::terminal::InlineTerminal& terminal, std::string_view text);
[[nodiscard]] WriteResult push_warning_line(platform::terminal::InlineTerminal& terminal, std::string_view text);

[[nodiscard]] WriteResult render_agent_header(platform::terminal::InlineTerminal& terminal, std::string_view name,
                                              std::string_view display_name, std::string_view color_name, bool whisper);
// One row "  {prefix}{spans}", no empty line after it.
[[nodiscard]] WriteResult push_prefixed_lines(platform::terminal::InlineTerminal& terminal, std::string_view prefix,
                                              render::TextStyle prefix_style, std::vector<render::StyledSpan> spans);
[[nodiscard]] WriteResult push_error_line(platform::terminal::InlineTerminal& terminal, std::string_view message);

}  // namespace zarn::tui::app
