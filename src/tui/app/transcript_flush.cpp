#include "tui/app/transcript_flush.hpp"

#include <utility>

#include "tui/render/banner.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::InlineTerminal;

InlineTerminal::Result write_entry(const App& app, InlineTerminal& terminal, TranscriptEntry entry) {
  switch (entry.kind) {
    case TranscriptEntry::Kind::Rows: return terminal.insert_history_lines(std::move(entry.rows));
    case TranscriptEntry::Kind::Wipe: return terminal.wipe_screen();
    case TranscriptEntry::Kind::Banner: break;
  }
  return terminal.insert_history_lines(render::render_header({.working_directory = app.working_dir,
                                                              .session_id = app.meeting ? app.meeting->session_id() : std::string_view(),
                                                              .version = app.version,
                                                              .reply_order = app.reply_order(),
                                                              .agents = app.config.agents},
                                                             terminal.last_known_screen_size().width));
}

}  // namespace

InlineTerminal::Result flush_transcript(App& app, InlineTerminal& terminal) {
  if (app.write_error) return std::unexpected(*app.write_error);
  for (TranscriptEntry& entry : app.transcript.take()) {
    if (auto written = write_entry(app, terminal, std::move(entry)); !written) {
      app.write_error = written.error();
      return written;
    }
  }
  return {};
}

}  // namespace zarn::tui::app
