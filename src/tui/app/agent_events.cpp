/*
 * Turns the events of a running agent into transcript rows and live screen state. Text that
 * arrives in pieces gathers in `app.live` and is moved to `app.transcript` before a tool call, an
 * approval question or the end of a turn is shown, which keeps the rows in the order of the
 * events. Thinking and answer text go through the same append, with `streaming_thinking` telling
 * which is under way, so a change from one to the other first writes out what came before.
 * leave_meeting settles the same state when the meeting is left.
 */
#include "tui/app/agent_events.hpp"

#include <utility>

#include <fmt/format.h>

#include "llm/google/search_tool.hpp"
#include "platform/log/log.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tui/app/app.hpp"
#include "tui/app/widgets/approval.hpp"
#include "tui/render/file_change.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;
using render::StyledLine;

constexpr std::string_view kLogTarget = "zarn::app::state";

}  // namespace

// Ends the thinking under way and writes it as a block. The callers here check
// `streaming_thinking` first.
void flush_stream(App& app) {
  push_transcript_block(app.transcript, app.live.end_thinking());
}

void flush_answer_stream(App& app) {
  push_transcript_block(app.transcript, app.live.drain());
}

void leave_meeting(App& app) {
  // A shell step or compaction still running works on the meeting from its own thread: stop it
  // and wait for it (what it handed back is dropped) before the meeting is left.
  app.idle_wait.reset();
  // The result is held back until the streams are written, so that an error notice stands below
  // the last text.
  const bool saved = app.meeting->leave(core::meeting::kLeaveSaveWait);
  if (app.live.streaming_thinking) flush_stream(app);
  if (app.live.markdown_stream || !app.live.stream_queue.empty()) flush_answer_stream(app);
  // Needs both: a leave that reports no save, and a recorded failure to take the file and message
  // from.
  if (const auto& failure = app.meeting->save_failure(); !saved && failure) {
    push_error_notice(app.transcript, fmt::format("Leaving with the session unsaved: the last save to {} failed: {}",
                                                  failure->file.string(), failure->error->message()));
  }
  // No run goes on and no question can be answered any more: the last frame shows neither.
  app.approval.reset();
  app.live.end_run();
}

void AppSink::on_run_started(const core::meeting::RunContext& run, const core::RunStarted& started) {
  // The start is taken from the monotonic clock, which changes to the system time do not move.
  app_.live.start_run({started.agent_name, started.display_name, started.color}, app_.clock->now_monotonic());
  render_agent_header(app_.transcript, started.agent_name, started.display_name, started.color, run.is_whisper());
}

// Brings the transcript up to date before other rows are added. Thinking is closed first and only
// if under way; the answer is drained in any case, so this can be called without knowing which of
// the two was streaming.
void AppSink::flush_streams() {
  if (app_.live.streaming_thinking) flush_stream(app_);
  flush_answer_stream(app_);
}

void AppSink::on_thinking(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "ThinkingDelta received", {{"delta", std::string(text)}});
  app_.live.note_delta();
  // Only the first piece of thinking gets in here; once the flag is set, later pieces go straight
  // to the append.
  if (!app_.live.streaming_thinking) {
    // An answer stream in progress is written out first, without the empty line of a block.
    app_.transcript.push_rows(app_.live.drain());
    app_.live.streaming_thinking = true;
  }
  app_.live.append(text);
}

void AppSink::on_text(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "TextDelta received", {{"delta", std::string(text)}});
  app_.live.note_delta();
  // The first answer text after thinking closes the thinking block, so the two never run together
  // in one block.
  if (app_.live.streaming_thinking) flush_stream(app_);
  app_.live.append(text);
}

void AppSink::on_server_tool_started(const core::meeting::RunContext&, const core::ServerToolStarted& tool) {
  // The run has moved on, so the status set by on_retrying no longer applies.
  app_.live.retry_status.reset();
  flush_streams();
  // Google search gets no row at its start, but the search is begun in the live state all the
  // same, so on_server_tool_used handles it like the others.
  if (tool.name != llm::google::kGoogleSearch) app_.transcript.push_rows({render::web_search_started_row(tool.name)});
  app_.live.begin_web_search();
}

void AppSink::on_server_tool_used(const core::meeting::RunContext&, const core::ServerToolUsed& tool) {
  // The return value picks the row. If a search was open, the answer text is written out first and
  // the row carries tool name and query; otherwise the row has the query alone.
  if (app_.live.end_web_search()) {
    flush_answer_stream(app_);
    app_.transcript.push_rows({render::web_search_done_row(tool.name, tool.query), StyledLine{}});
  } else {
    app_.transcript.push_rows({render::web_search_query_row(tool.query), StyledLine{}});
  }
}

void AppSink::on_tool_output(const core::meeting::RunContext&, const core::ToolOutput& output) {
  // Draws the rule above the output when the live state reports it newly opened; on_tool_result
  // draws the one below when it closes.
  if (app_.live.open_tool_output()) app_.transcript.push_rows({render::tool_output_rule(app_.screen_columns)});
  app_.transcript.push_rows({render::tool_output_row(output.text)});
}

void AppSink::on_tool_denied(const core::meeting::RunContext&, const core::ToolDenied& denied) {
  app_.transcript.push_rows({render::tool_denied_row(denied.name, denied.reason)});
}

void AppSink::on_retrying(const core::meeting::RunContext&, const llm::RetryStatus& status) {
  // Kept as live state and not as a row, so each further attempt replaces the text and nothing of
  // it stays in the transcript.
  app_.live.retry_status = retry_status_text(status);
}

// The delay is rounded to whole seconds: attempt 2 of 5 with reason "overloaded" and a delay of
// 3.8 gives "Retrying (2/5, overloaded, 4s)...".
std::string retry_status_text(const llm::RetryStatus& status) {
  return fmt::format("Retrying ({}/{}, {}, {:.0f}s)...", status.attempt, status.max_attempts, status.reason,
                     status.delay_secs);
}

void AppSink::on_tool_call_started(const core::meeting::RunContext&, const core::ToolCallStarted& call) {
  app_.live.retry_status.reset();
  flush_streams();
  // The label is preferred, and the bare tool name stands in when it is empty.
  app_.transcript.push_rows({render::tool_call_row(call.label.empty() ? call.name : call.label, call.parsed.get())});
  app_.transcript.push_rows(render::render_file_change(call.name, call.parsed.get(), app_.screen_columns));
}

void AppSink::on_tool_result(const core::meeting::RunContext&, const core::ToolResult& result) {
  if (app_.live.close_tool_output()) app_.transcript.push_rows({render::tool_output_rule(app_.screen_columns)});
  app_.transcript.push_rows({render::tool_result_row(result.summary), StyledLine{}});
}

void AppSink::on_approval_request(const core::meeting::RunContext&, core::ApprovalRequest request) {
  app_.live.retry_status.reset();
  flush_streams();
  // The call is made from the request while that is still whole; its responder is moved out only
  // afterwards.
  ApprovalCall call = approval_call(request);
  // One question is shown at a time. A request that arrives while one is open joins its queue,
  // responder included, and must not replace it, or the earlier responder would be lost.
  if (app_.approval) {
    queue_approval(*app_.approval, std::move(call), std::move(request.responder));
  } else {
    app_.approval = show_approval(std::move(call), std::move(request.responder), app_.clock->now_monotonic());
  }
  app_.request_frame();
}

// The complete message is ignored, since its text has already arrived in pieces; only what is
// still streaming is written out.
void AppSink::on_turn_complete(const core::meeting::RunContext&, const llm::ChatMessage&) { flush_streams(); }

void AppSink::on_turn_error(const core::meeting::RunContext&, std::string_view message) {
  // The part of the answer that did arrive is kept and stands above the error.
  flush_streams();
  push_error_line(app_.transcript, message);
}

void AppSink::on_save_failed(const std::filesystem::path& file, const core::persistence::PersistenceError& error) {
  push_error_notice(app_.transcript, fmt::format("Failed to save session to {}: {}", file.string(), error.message()));
  app_.request_frame();
}

// A repeated failure is shown exactly like the first, so each one adds its own notice.
void AppSink::on_save_failed_again(const std::filesystem::path& file,
                                   const core::persistence::PersistenceError& error) {
  on_save_failed(file, error);
}

void AppSink::on_save_restored(const std::filesystem::path& file) {
  push_warning_notice(app_.transcript, fmt::format("Session saved again to {}", file.string()));
  app_.request_frame();
}

void AppSink::on_session_moved(const core::persistence::SessionMoved& moved) {
  push_warning_notice(app_.transcript,
                      fmt::format("Session {} was changed by another session and is left as it is; "
                                  "this conversation is now saved as session {}",
                                  moved.from, moved.to));
  app_.request_frame();
}

void AppSink::on_run_finished(const core::meeting::RunContext&, const core::meeting::RunReport& report) {
  // No stream is written out here; that is left to on_turn_complete and on_turn_error.
  app_.live.end_run();
  if (report.routed.limit_reached) push_warning_notice(app_.transcript, "AI-to-AI round limit reached");
}

}  // namespace zarn::tui::app
