#include "tui/app/agent_events.hpp"

#include <utility>

#include <fmt/format.h>

#include "llm/google/search_tool.hpp"
#include "platform/log/log.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tui/app/state.hpp"
#include "tui/app/widgets/approval.hpp"
#include "tui/render/file_change.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;
using render::StyledLine;

constexpr std::string_view kLogTarget = "zarn::app::state";

void reset_catch_up(App& app) {
  app.catch_up = false;
  app.calm_since.reset();
  app.catch_up_ended_at.reset();
}

// Whatever the stream still holds, finalised, and every line waiting for the commit tick.
std::vector<StyledLine> drain_stream(App& app) {
  if (app.markdown_stream) {
    std::vector<StyledLine> rest = app.markdown_stream->finalize();
    app.markdown_stream.reset();
    app.commit_pacer.reset();
    app.tail_pacer.reset();
    app.tail_cache.reset();
    render::enqueue_lines(app.stream_queue, std::move(rest), app.clock->now_monotonic());
  }
  return render::drain_all(app.stream_queue);
}

}  // namespace

void flush_stream(App& app) {
  push_transcript_block(app.transcript, render::indent_dim_lines(drain_stream(app)));
  app.streaming_thinking = false;
  reset_catch_up(app);
}

void flush_answer_stream(App& app) { push_transcript_block(app.transcript, render::indent_lines(drain_stream(app))); }

void reset_run_state(App& app) {
  app.run_started_at.reset();
  app.current_agent.display_name.reset();
  app.current_agent.color.reset();
  app.retry_status.reset();
  app.commit_tick_active = false;
  app.streaming_thinking = false;
  reset_catch_up(app);
}

void leave_meeting(App& app) {
  // A shell step or compaction still running works on the meeting from its own thread: stop it
  // and wait for it (what it handed back is dropped) before the meeting is left.
  app.idle_wait.reset();
  app.meeting->leave(core::meeting::kLeaveSaveWait);
  if (app.streaming_thinking) flush_stream(app);
  if (app.markdown_stream || !app.stream_queue.empty()) flush_answer_stream(app);
  // No run goes on and no question can be answered any more: the last frame shows neither.
  app.approval.reset();
  reset_run_state(app);
}

void AppSink::on_run_started(const core::meeting::RunContext& run, const core::RunStarted& started) {
  app_.current_agent = {started.agent_name, started.display_name, started.color};
  app_.run_started_at = app_.clock->now_monotonic();
  app_.commit_tick_active = true;
  render_agent_header(app_.transcript, started.agent_name, started.display_name, started.color, run.is_whisper());
}

void AppSink::append_delta(std::string_view text) {
  if (!app_.markdown_stream) app_.markdown_stream.emplace();
  app_.markdown_stream->push_delta(text);
  if (!app_.markdown_stream->has_newline()) return;
  // A commit held back now is made at a later delta, or by the stream's end.
  const MonoTime start = app_.clock->now_monotonic();
  if (!app_.commit_pacer.due(start)) return;
  std::vector<StyledLine> lines = app_.markdown_stream->commit_complete_lines();
  const MonoTime end = app_.clock->now_monotonic();
  app_.commit_pacer.spent(start, end);
  // The commit tick writes them out at its pace.
  render::enqueue_lines(app_.stream_queue, std::move(lines), end);
  app_.commit_tick_active = true;
}

void AppSink::flush_streams() {
  if (app_.streaming_thinking) flush_stream(app_);
  flush_answer_stream(app_);
}

void AppSink::on_thinking(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "ThinkingDelta received", {{"delta", std::string(text)}});
  if (app_.web_search_active) app_.text_since_web_search = true;
  app_.retry_status.reset();
  if (!app_.streaming_thinking) {
    // An answer stream in progress is written out first, without the empty line of a block.
    app_.transcript.push_rows(render::indent_lines(drain_stream(app_)));
    app_.streaming_thinking = true;
  }
  append_delta(text);
}

void AppSink::on_text(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "TextDelta received", {{"delta", std::string(text)}});
  if (app_.web_search_active) app_.text_since_web_search = true;
  app_.retry_status.reset();
  if (app_.streaming_thinking) flush_stream(app_);
  append_delta(text);
}

void AppSink::on_server_tool_started(const core::meeting::RunContext&, const core::ServerToolStarted& tool) {
  app_.retry_status.reset();
  flush_streams();
  if (tool.name != llm::google::kGoogleSearch) app_.transcript.push_rows({render::web_search_started_row(tool.name)});
  app_.web_search_active = true;
}

void AppSink::on_server_tool_used(const core::meeting::RunContext&, const core::ServerToolUsed& tool) {
  const bool text_since = std::exchange(app_.text_since_web_search, false);
  app_.web_search_active = false;
  if (text_since) {
    flush_answer_stream(app_);
    app_.transcript.push_rows({render::web_search_done_row(tool.name, tool.query), StyledLine{}});
  } else {
    app_.transcript.push_rows({render::web_search_query_row(tool.query), StyledLine{}});
  }
}

void AppSink::on_tool_output(const core::meeting::RunContext&, const core::ToolOutput& output) {
  if (!app_.tool_output_open) {
    app_.tool_output_open = true;
    app_.transcript.push_rows({render::tool_output_rule(app_.screen_columns)});
  }
  app_.transcript.push_rows({render::tool_output_row(output.text)});
}

void AppSink::on_tool_denied(const core::meeting::RunContext&, const core::ToolDenied& denied) {
  app_.transcript.push_rows({render::tool_denied_row(denied.name, denied.reason)});
}

void AppSink::on_retrying(const core::meeting::RunContext&, const llm::RetryStatus& status) {
  app_.retry_status = retry_status_text(status);
}

std::string retry_status_text(const llm::RetryStatus& status) {
  return fmt::format("Retrying ({}/{}, {}, {:.0f}s)...", status.attempt, status.max_attempts, status.reason,
                     status.delay_secs);
}

void AppSink::on_tool_call_started(const core::meeting::RunContext&, const core::ToolCallStarted& call) {
  app_.retry_status.reset();
  flush_streams();
  app_.transcript.push_rows({render::tool_call_row(call.label.empty() ? call.name : call.label, call.parsed.get())});
  app_.transcript.push_rows(render::render_file_change(call.name, call.parsed.get(), app_.screen_columns));
}

void AppSink::on_tool_result(const core::meeting::RunContext&, const core::ToolResult& result) {
  if (app_.tool_output_open) {
    app_.tool_output_open = false;
    app_.transcript.push_rows({render::tool_output_rule(app_.screen_columns)});
  }
  app_.transcript.push_rows({render::tool_result_row(result.summary), StyledLine{}});
}

void AppSink::on_approval_request(const core::meeting::RunContext&, core::ApprovalRequest request) {
  app_.retry_status.reset();
  flush_streams();
  ApprovalCall call = approval_call(request);
  if (app_.approval) {
    queue_approval(*app_.approval, std::move(call), std::move(request.responder));
  } else {
    app_.approval = show_approval(std::move(call), std::move(request.responder), app_.clock->now_monotonic());
  }
  app_.request_frame();
}

void AppSink::on_turn_complete(const core::meeting::RunContext&, const llm::ChatMessage&) { flush_streams(); }

void AppSink::on_turn_error(const core::meeting::RunContext&, std::string_view message) {
  flush_streams();
  push_error_line(app_.transcript, message);
}

void AppSink::on_save_failed(const std::filesystem::path& file, const core::persistence::PersistenceError& error) {
  push_error_notice(app_.transcript, fmt::format("Failed to save session to {}: {}", file.string(), error.message()));
  app_.request_frame();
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
  app_.current_agent.name.reset();
  reset_run_state(app_);
  if (report.routed.limit_reached) push_warning_notice(app_.transcript, "AI-to-AI round limit reached");
}

}  // namespace zarn::tui::app
