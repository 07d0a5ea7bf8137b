#pragma once

#include <deque>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "tui/render/styled_line.hpp"

// The transcript's outbox. Handlers never write the terminal: what goes into the scrollback
// (where nothing written ever changes) is queued here in order, and the main loop's one flush
// writes it. A block (a header, an answer's rest, a notice) is followed by one empty line; single
// rows (tool calls and results) are not.
//
//   push_warning_notice(app.transcript, "No MCP servers configured");
//   app.transcript.push_rows({render::tool_result_row(summary)});
//   // the main loop, once a step: flush_transcript(app, terminal)
namespace zarn::tui::app {

struct TranscriptEntry {
  enum class Kind {
    Rows,    // `rows`, written as they are
    Banner,  // the banner box, laid out for the width the screen has when it is written
    Wipe,    // the screen erased; what follows starts at its top
  };
  Kind kind = Kind::Rows;
  std::vector<render::StyledLine> rows;
};

class Transcript {
 public:
  // Nothing is queued for an empty list.
  void push_rows(std::vector<render::StyledLine> rows);
  void push_banner() { entries_.push_back({TranscriptEntry::Kind::Banner, {}}); }
  void push_wipe() { entries_.push_back({TranscriptEntry::Kind::Wipe, {}}); }

  bool empty() const { return entries_.empty(); }
  bool starts_with_wipe() const { return !entries_.empty() && entries_.front().kind == TranscriptEntry::Kind::Wipe; }
  std::deque<TranscriptEntry> take() { return std::exchange(entries_, {}); }

 private:
  friend struct TranscriptProbe;
  std::deque<TranscriptEntry> entries_;
};

// The lines, then one empty line; an empty list queues nothing at all.
void push_transcript_block(Transcript& transcript, std::vector<render::StyledLine> lines);
// The echo of a user's message, its marker in the colour of each agent it went to (`agents`
// names their colours).
void render_user_message(Transcript& transcript, const std::vector<config::AgentConfig>& agents,
                         const std::vector<std::string>& targets, std::string_view text, bool whisper);
void push_error_notice(Transcript& transcript, std::string_view text);
void push_warning_notice(Transcript& transcript, std::string_view text);
void push_warning_line(Transcript& transcript, std::string_view text);

void render_agent_header(Transcript& transcript, std::string_view name, std::string_view display_name,
                         std::string_view color_name, bool whisper);
// "  ✗ message" in bold red, as a block.
void push_error_line(Transcript& transcript, std::string_view message);

}  // namespace zarn::tui::app
