#include "tui/app/stream_tail.hpp"

#include "tui/render/stream_tail.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

// Far more source than the viewport's rows can show, markup and all.
constexpr std::size_t kTailWindowBytes = std::size_t{32} << 10;

std::vector<render::StyledLine> lay_out_tail(const App& app, std::uint16_t width, std::size_t max_rows) {
  std::vector<render::StyledLine> lines = app.live.markdown_stream->unfinished_tail(kTailWindowBytes);
  if (lines.empty()) return {};
  // Indented and dimmed as the commit tick writes them.
  lines = app.live.streaming_thinking ? render::indent_dim_lines(std::move(lines)) : render::indent_lines(std::move(lines));
  return render::tail_rows(lines, width, max_rows);
}

}  // namespace

std::vector<render::StyledLine> stream_tail_rows(const App& app, platform::terminal::ScreenSize size,
                                                 std::uint16_t viewport_rows) {
  const std::uint16_t limit = platform::terminal::InlineTerminal::viewport_height_limit(size.height);
  if (!app.live.markdown_stream || viewport_rows >= limit) return {};
  const render::MarkdownStream& stream = *app.live.markdown_stream;
  const StreamTailCache key{.text_size = stream.text().size(),
                            .emitted_lines = stream.emitted_lines(),
                            .committed_bytes = stream.committed_bytes(),
                            .width = size.width,
                            .max_rows = static_cast<std::size_t>(limit - viewport_rows),
                            .thinking = app.live.streaming_thinking,
                            .rows = {}};
  StreamTailCache* cached = app.live.pace.tail_cache ? &*app.live.pace.tail_cache : nullptr;
  const bool same_place = cached && cached->emitted_lines == key.emitted_lines &&
                          cached->committed_bytes == key.committed_bytes && cached->width == key.width &&
                          cached->max_rows == key.max_rows && cached->thinking == key.thinking;
  const MonoTime start = app.clock->now_monotonic();
  // Only more text came since: the last layout stands until the pacer allows a new one.
  if (same_place && (cached->text_size == key.text_size || !app.live.pace.tail_pacer.due(start))) return cached->rows;
  std::vector<render::StyledLine> rows = lay_out_tail(app, key.width, key.max_rows);
  app.live.pace.tail_pacer.spent(start, app.clock->now_monotonic());
  app.live.pace.tail_cache = key;
  app.live.pace.tail_cache->rows = rows;
  return rows;
}

}  // namespace zarn::tui::app
