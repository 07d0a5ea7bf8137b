/*
 * Fits the stream's unfinished end into the rows the viewport has left.
 */
#include "tui/app/stream_tail.hpp"

#include "tui/render/stream_tail.hpp"

namespace zarn::tui::app {

std::vector<render::StyledLine> stream_tail_rows(const App& app, platform::terminal::ScreenSize size,
                                                 std::uint16_t viewport_rows) {
  const std::uint16_t limit = platform::terminal::InlineTerminal::viewport_height_limit(size.height);
  // This also guards the subtraction below: with a limit of 10 and 5 rows taken, 5 remain.
  if (app.live.tail().empty() || viewport_rows >= limit) return {};
  return render::tail_rows(app.live.tail(), size.width, static_cast<std::size_t>(limit - viewport_rows));
}

}  // namespace zarn::tui::app
