#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "tui/app/state/commit_pace.hpp"
#include "tui/render/markdown_stream.hpp"
#include "tui/render/styled_line.hpp"

// The agent run in progress as the screen shows it: who answers and since when, a retry under
// way, and the answer as it streams: its Markdown, the complete lines waiting for the commit tick
// at the pace `pace` keeps, its unfinished end as the viewport shows it, and what the stream is in
// the middle of (thinking, a tool's output, a web search). The agent events feed it; the commit
// tick lays it out; the status line and the stream's tail only read it.
//
//   live.start_run({name, display_name, color}, now);
//   live.append(delta);                                     // only kept
//   live.lay_out(now);                                      // at the tick: complete lines queued
//   transcript.push_rows(live.drain());                     // before a tool call's rows
//   live.end_run();
namespace zarn::tui::app {

struct CurrentAgent {
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<std::string> color;
};

class LiveStream {
 public:
  CurrentAgent current_agent;
  std::optional<platform::runtime::MonoTime> run_started_at;
  std::optional<std::string> retry_status;
  std::optional<render::MarkdownStream> markdown_stream;
  std::deque<render::QueuedLine> stream_queue;
  CommitPace pace;
  bool streaming_thinking = false;  // the stream is the agent's thinking, written dimmed

  // A run begins at `now`: its agent shown, the commit tick on.
  void start_run(CurrentAgent agent, platform::runtime::MonoTime now);
  // No run shown any more: no agent, status or retry; the commit tick off and catch-up reset.
  void end_run();

  // Text or thinking came: a retry is over, and a web search under way has text after it.
  void note_delta();
  // The stream's new text, laid out at the next commit tick however many deltas come before it:
  // a layout costs in proportion to the open end, and an end can grow to megabytes.
  void append(std::string_view text);
  // True once after kReleaseAfterBytes or more streamed since the last time: once the run is
  // over, what held that text (its pieces, often freed by another thread than the one that took
  // them, and the rendered lines) is gone, and the memory it freed is worth handing back. Not
  // while the answer streams: the next lines would take that memory afresh, page by page.
  bool take_release_due();
  // The commit tick's layout of what came since the last: the lines it completed are queued,
  // stamped `now`, and the unfinished end is laid out for the viewport.
  void lay_out(platform::runtime::MonoTime now);
  // The unfinished end as the last layout left it, indented (and dimmed for thinking) as the
  // commit tick will write it; for a long end, only its last part.
  const std::vector<render::StyledLine>& tail() const { return tail_; }
  // Whatever the stream still holds, finalised, and every line waiting for the commit tick, all
  // indented (and dimmed for thinking) as the transcript shows them.
  std::vector<render::StyledLine> drain();
  // The same for a thinking stream, which ends with it; catch-up starts afresh for what follows.
  std::vector<render::StyledLine> end_thinking();

  // A tool's output comes: true when it starts now, under a rule.
  bool open_tool_output();
  // The tool's result: true when its output was shown, which a rule then closes.
  bool close_tool_output();
  void begin_web_search() { web_search_active_ = true; }
  // The search ended: true when text came since it began.
  bool end_web_search();

 private:
  static constexpr std::size_t kReleaseAfterBytes = std::size_t{8} << 20;

  std::vector<render::StyledLine> tail_;
  std::size_t streamed_since_release_ = 0;
  bool laid_out_ = true;  // no text came since the last layout
  bool tool_output_open_ = false;
  bool web_search_active_ = false;
  bool text_since_web_search_ = false;
};

}  // namespace zarn::tui::app
