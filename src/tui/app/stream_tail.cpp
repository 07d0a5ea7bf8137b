#include "tui/app/stream_tail.hpp"

#include "tui/render/stream_tail.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {

std::vector<render::StyledLine> stream_tail_rows(const App& app, platform::terminal::ScreenSize size,
                                                 std::uint16_t viewport_rows) {
  const std::uint16_t limit = platform::terminal::InlineTerminal::viewport_height_limit(size.height);
  if (!app.markdown_stream || viewport_rows >= limit) return {};
  std::vector<render::StyledLine> lines = app.markdown_stream->unfinished_lines();
  if (lines.empty()) return {};
  // Indented and dimmed as the commit tick writes them.
  lines = app.streaming_thinking ? render::indent_dim_lines(std::move(lines)) : render::indent_lines(std::move(lines));
  return render::tail_rows(lines, size.width, limit - viewport_rows);
}

}  // namespace zarn::tui::app
