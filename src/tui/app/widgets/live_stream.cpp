/*
 * Turns the text deltas of a run into styled lines. append() feeds the markdown stream and moves
 * its complete lines into stream_queue, while drain() finalizes the stream and empties that queue.
 * end_run() resets the run's status and pacing but leaves the stream and the queue alone, so lines
 * still held there have to be fetched with drain().
 */
#include "tui/app/widgets/live_stream.hpp"

#include <utility>

namespace zarn::tui::app {

using platform::runtime::MonoTime;

void LiveStream::start_run(CurrentAgent agent, MonoTime now) {
  current_agent = std::move(agent);
  run_started_at = now;
  pace.commit_tick_active = true;
}

void LiveStream::end_run() {
  current_agent = {};
  run_started_at.reset();
  retry_status.reset();
  pace.commit_tick_active = false;
  streaming_thinking = false;
  pace.reset_catch_up();
}

void LiveStream::note_delta() {
  if (web_search_active_) text_since_web_search_ = true;
  retry_status.reset();
}

void LiveStream::append(std::string_view text, const platform::runtime::Clock& clock) {
  if (!markdown_stream) markdown_stream.emplace();
  markdown_stream->push_delta(text);
  if (!markdown_stream->commit_due()) return;
  // A commit held back now is made at a later delta, or by the stream's end.
  const MonoTime start = clock.now_monotonic();
  // Inside a long line the pacer is not asked; elsewhere the text stays in the stream until a
  // commit is due.
  if (!markdown_stream->in_long_line() && !pace.commit_pacer.due(start)) return;
  std::vector<render::StyledLine> lines = markdown_stream->commit_complete_lines();
  const MonoTime end = clock.now_monotonic();
  pace.commit_pacer.spent(start, end);
  // The commit tick writes them out at its pace.
  render::enqueue_lines(stream_queue, std::move(lines), end);
  pace.commit_tick_active = true;
}

std::vector<render::StyledLine> LiveStream::drain(const platform::runtime::Clock& clock) {
  if (markdown_stream) {
    std::vector<render::StyledLine> rest = markdown_stream->finalize();
    markdown_stream.reset();
    pace.reset_pacers();
    // The rest joins the queue behind lines committed earlier, so the order of the text holds.
    render::enqueue_lines(stream_queue, std::move(rest), clock.now_monotonic());
  }
  return render::drain_all(stream_queue);
}

std::vector<render::StyledLine> LiveStream::end_thinking(const platform::runtime::Clock& clock) {
  std::vector<render::StyledLine> lines = drain(clock);
  streaming_thinking = false;
  pace.reset_catch_up();
  return lines;
}

// True just for the call that changes the state; opening again returns false.
bool LiveStream::open_tool_output() { return !std::exchange(tool_output_open_, true); }

bool LiveStream::close_tool_output() { return std::exchange(tool_output_open_, false); }

bool LiveStream::end_web_search() {
  web_search_active_ = false;
  return std::exchange(text_since_web_search_, false);
}

}  // namespace zarn::tui::app
