/*
 * Drains the queued transcript entries to the terminal in order, as an insert of rows, a wipe, or
 * a banner laid out by a callback. The first failure is stored in App, and while it is set a later
 * call returns it before touching the queue. Once the writes have succeeded and the app is not
 * busy, memory left over from a long answer may be given back.
 */
#include "tui/app/transcript_flush.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/text/huge_page_growth.hpp"
#include "tui/render/banner.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::InlineTerminal;

// The banner laid out for the width the screen has when it goes in.
InlineTerminal::LayoutRows banner_layout(const App& app) {
  // Captures by value, with the id put into an owned string, so the callback holds no reference to
  // App itself.
  return [directory = app.working_dir,
          session_id = std::string(app.meeting ? app.meeting->session_id() : std::string_view()),
          version = app.version, reply_order = app.reply_order(),
          agents = app.config.agents](std::uint16_t columns) {
    return render::render_header({.working_directory = directory,
                                  .session_id = session_id,
                                  .version = version,
                                  .reply_order = reply_order,
                                  .agents = agents},
                                 columns);
  };
}

InlineTerminal::Result write_entry(const App& app, InlineTerminal& terminal, TranscriptEntry entry) {
  switch (entry.kind) {
    case TranscriptEntry::Kind::Rows: return terminal.insert_history_lines(std::move(entry.rows));
    case TranscriptEntry::Kind::Wipe: return terminal.wipe_screen();
    case TranscriptEntry::Kind::Banner: break;
  }
  return terminal.insert_before(banner_layout(app));
}

}  // namespace

InlineTerminal::Result flush_transcript(App& app, InlineTerminal& terminal) {
  if (app.write_error) return std::unexpected(*app.write_error);
  // With three entries and a failed second write, the first is written and the third is never
  // tried.
  for (TranscriptEntry& entry : app.transcript.take()) {
    if (auto written = write_entry(app, terminal, std::move(entry)); !written) {
      app.write_error = written.error();
      return written;
    }
  }
  // A long answer is written and over: the conversation is all that holds its text.
  if (!app.busy() && app.live.take_release_due()) platform::text::give_back_free_memory();
  return {};
}

}  // namespace zarn::tui::app
