/*
 * Turns the text deltas of a run into styled lines for the scrollback. append feeds the markdown
 * stream, lay_out moves its completed lines into the queue and refreshes the unfinished tail, and
 * drain finishes the stream and empties the queue. end_run resets the run's status and pace but
 * leaves stream and queue alone; those are emptied by drain.
 */
#include "tui/app/state/live_stream.hpp"

#include <utility>

#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {

using platform::runtime::MonoTime;

namespace {

// Far more source than the viewport's rows can show, markup and all.
constexpr std::size_t kTailWindowBytes = std::size_t{32} << 10;

}  // namespace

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

void LiveStream::append(std::string_view text) {
  // Its lines come out as the transcript shows them, indented, thinking dimmed.
  if (!markdown_stream) markdown_stream.emplace(streaming_thinking ? render::indent_dim_line : render::indent_line);
  markdown_stream->push_delta(text);
  streamed_since_release_ += text.size();
  laid_out_ = false;
  pace.commit_tick_active = true;
}

bool LiveStream::take_release_due() {
  if (streamed_since_release_ < kReleaseAfterBytes) return false;
  streamed_since_release_ = 0;
  return true;
}

void LiveStream::lay_out(MonoTime now) {
  // Lays out once per batch of deltas: the flag stays set until append clears it, so a tick
  // without new text costs nothing.
  if (std::exchange(laid_out_, true) || !markdown_stream) return;
  if (markdown_stream->commit_due()) render::enqueue_lines(stream_queue, markdown_stream->commit_complete_lines(), now);
  tail_ = markdown_stream->unfinished_tail(kTailWindowBytes);
}

std::vector<render::StyledLine> LiveStream::drain() {
  if (markdown_stream) {
    std::vector<render::StyledLine> rest = markdown_stream->finalize();
    markdown_stream.reset();
    // The remaining lines join the queue behind those already waiting, which keeps their order
    // when all are drained below.
    render::enqueue_lines(stream_queue, std::move(rest), MonoTime{});
  }
  tail_.clear();
  laid_out_ = true;
  return render::drain_all(stream_queue);
}

std::vector<render::StyledLine> LiveStream::end_thinking() {
  // Drained first, because the line style is fixed when a stream is created; the next append then
  // starts a new, undimmed one.
  std::vector<render::StyledLine> lines = drain();
  streaming_thinking = false;
  pace.reset_catch_up();
  return lines;
}

// True just for the call that opens it; repeated calls give false until close_tool_output.
bool LiveStream::open_tool_output() { return !std::exchange(tool_output_open_, true); }

bool LiveStream::close_tool_output() { return std::exchange(tool_output_open_, false); }

bool LiveStream::end_web_search() {
  web_search_active_ = false;
  return std::exchange(text_since_web_search_, false);
}

}  // namespace zarn::tui::app
