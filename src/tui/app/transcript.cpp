/*
 * The helpers turn text into a styled row and pass the terminal's write result straight back to
 * the caller. Headers, notices and errors go through push_transcript_block, which puts a blank row
 * after them; push_prefixed_lines inserts directly, so rows written one after another stay
 * adjacent.
 */
#include "tui/app/transcript.hpp"

#include <utility>

#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {

using render::NoticeKind;
using render::StyledLine;

WriteResult push_transcript_block(platform::terminal::InlineTerminal& terminal, std::vector<StyledLine> lines) {
  // Checked before the blank row is added: past that point an empty list would still write one
  // row.
  if (lines.empty()) return {};
  lines.emplace_back();
  return terminal.insert_history_lines(std::move(lines));
}

WriteResult push_error_notice(platform::terminal::InlineTerminal& terminal, std::string_view text) {
  return push_transcript_block(terminal, {render::notice_line(NoticeKind::Error, text)});
}

WriteResult push_warning_notice(platform::terminal::InlineTerminal& terminal, std::string_view text) {
  return push_transcript_block(terminal, {render::notice_line(NoticeKind::Warning, text)});
}

WriteResult push_warning_line(platform::terminal::InlineTerminal& terminal, std::string_view text) {
  return push_transcript_block(terminal, {render::notice_line(NoticeKind::WarningLine, text)});
}

WriteResult render_agent_header(platform::terminal::InlineTerminal& terminal, std::string_view name, std::string_view display_name,
                                std::string_view color_name, bool whisper) {
  return push_transcript_block(terminal, {render::agent_header_line(name, display_name, color_name, whisper)});
}

WriteResult push_prefixed_lines(platform::terminal::InlineTerminal& terminal, std::string_view prefix,
                                render::TextStyle prefix_style, std::vector<render::StyledSpan> spans) {
  // Filled with push_back because a braced list would copy the line and its spans out of the
  // initializer list instead of moving them.
  std::vector<StyledLine> lines;
  lines.push_back(render::prefixed_line(prefix, prefix_style, std::move(spans)));
  return terminal.insert_history_lines(std::move(lines));
}

WriteResult push_error_line(platform::terminal::InlineTerminal& terminal, std::string_view message) {
  return push_transcript_block(terminal, {render::error_line(message)});
}

}  // namespace zarn::tui::app
