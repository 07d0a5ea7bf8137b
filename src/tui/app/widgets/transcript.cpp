/*
 * Turns messages, notices and headers into styled rows and appends them to the transcript's queue.
 * The free functions build their rows with the render helpers and pass them through
 * push_transcript_block, which adds the closing blank row and hands over to push_rows. Nothing is
 * written to the terminal here, so the order of calls is the order of the queue.
 */
#include "tui/app/widgets/transcript.hpp"

#include <utility>

#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {

using render::NoticeKind;
using render::StyledLine;

// Only the last entry is ever extended, so rows pushed after a banner or wipe start a new entry
// and keep their place behind it.
void Transcript::push_rows(std::vector<StyledLine> rows) {
  if (rows.empty()) return;
  // Consecutive rows go out in one write.
  if (!entries_.empty() && entries_.back().kind == TranscriptEntry::Kind::Rows) {
    auto& queued = entries_.back().rows;
    queued.insert(queued.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    return;
  }
  entries_.push_back({TranscriptEntry::Kind::Rows, std::move(rows)});
}

void push_transcript_block(Transcript& transcript, std::vector<StyledLine> lines) {
  // Tested before the blank row is added; afterwards the list could never be empty and a lone
  // blank row would be queued.
  if (lines.empty()) return;
  lines.emplace_back();
  transcript.push_rows(std::move(lines));
}

namespace {

// A line break in a notice starts a row of its own (a compaction names its backup below).
std::vector<StyledLine> notice_rows(NoticeKind kind, std::string_view text) {
  std::vector<StyledLine> rows;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    rows.push_back(render::notice_line(kind, text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return rows;
    start = end + 1;
  }
}

}  // namespace

void push_error_notice(Transcript& transcript, std::string_view text) {
  push_transcript_block(transcript, notice_rows(NoticeKind::Error, text));
}

void push_warning_notice(Transcript& transcript, std::string_view text) {
  push_transcript_block(transcript, notice_rows(NoticeKind::Warning, text));
}

// Unlike push_warning_notice, the text is not split at line breaks but passed on whole as one
// line.
void push_warning_line(Transcript& transcript, std::string_view text) {
  push_transcript_block(transcript, {render::notice_line(NoticeKind::WarningLine, text)});
}

void render_agent_header(Transcript& transcript, std::string_view name, std::string_view display_name,
                         std::string_view color_name, bool whisper) {
  push_transcript_block(transcript, {render::agent_header_line(name, display_name, color_name, whisper)});
}

void push_error_line(Transcript& transcript, std::string_view message) {
  push_transcript_block(transcript, {render::error_line(message)});
}

namespace {

// The first agent with the name wins; an unknown name falls back to white.
render::TermColor color_of(const std::vector<config::AgentConfig>& agents, std::string_view name) {
  for (const auto& agent : agents) {
    if (agent.name == name) return render::parse_agent_color(agent.color);
  }
  return render::TermColor::White;
}

}  // namespace

void render_user_message(Transcript& transcript, const std::vector<config::AgentConfig>& agents,
                         const std::vector<std::string>& targets, std::string_view text, bool whisper) {
  // One colour per target, in target order, with repeats kept.
  std::vector<render::TermColor> colors;
  colors.reserve(targets.size());
  for (const std::string& target : targets) colors.push_back(color_of(agents, target));
  push_transcript_block(transcript, render::user_message_lines(colors, text, whisper));
}

}  // namespace zarn::tui::app
