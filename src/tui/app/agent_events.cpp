#include "tui/app/agent_events.hpp"

#include <utility>

#include "platform/log/log.hpp"
#include "tui/render/transcript_rows.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;

constexpr std::string_view kLogTarget = "zarn::app::state";

void reset_catch_up(App& app) {
  app.catch_up = false;
  app.calm_since.reset();
  app.catch_up_ended_at.reset();
}

WriteResult flush_stream_with(App& app, terminal::InlineTerminal& terminal,
                              std::vector<StyledLine> (*indent)(std::vector<StyledLine>)) {
  if (app.markdown_stream) {
    std::vector<StyledLine> rest = app.markdown_stream->finalize();
    app.markdown_stream.reset();
    render::enqueue_lines(app.stream_queue, std::move(rest), app.clock->now_monotonic());
  }
  std::vector<StyledLine> lines = render::drain_all(app.stream_queue);
  if (lines.empty()) return {};
  return push_transcript_block(terminal, indent(std::move(lines)));
}

}  // namespace

WriteResult flush_stream(App& app, terminal::InlineTerminal& terminal) {
  if (auto flushed = flush_stream_with(app, terminal, render::indent_dim_lines); !flushed) return flushed;
  app.streaming_thinking = false;
  reset_catch_up(app);
  return {};
}

WriteResult flush_answer_stream(App& app, terminal::InlineTerminal& terminal) {
  return flush_stream_with(app, terminal, render::indent_lines);
}

void reset_run_state(App& app) {
  app.run_started_at.reset();
  app.current_agent.display_name.reset();
  app.current_agent.color.reset();
  app.retry_status.reset();
  app.commit_tick_active = false;
  app.streaming_thinking = false;
  reset_catch_up(app);
}

bool AppSink::write(const WriteResult& result) {
  if (!result && !app_.write_error) app_.write_error = result.error();
  return result.has_value();
}

void AppSink::on_run_started(const core::meeting::RunContext& run, const core::RunStarted& started) {
  app_.current_agent = {started.agent_name, started.display_name, started.color};
  app_.run_started_at = app_.clock->now_monotonic();
  app_.commit_tick_active = true;
  if (!can_write()) return;
  write(render_agent_header(*terminal_, started.agent_name, started.display_name, started.color, run.is_whisper()));
}

void AppSink::on_text(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "TextDelta received", {{"delta", std::string(text)}});
  if (app_.web_search_active) app_.text_since_web_search = true;
  app_.retry_status.reset();
  if (!can_write()) return;
  if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return;
  if (!app_.markdown_stream) app_.markdown_stream.emplace();
  app_.markdown_stream->push_delta(text);
  if (!app_.markdown_stream->has_newline()) return;
  app_.commit_tick_active = true;
  // Paced by the commit tick once that lands; until then each completed line goes out at once.
  std::vector<StyledLine> lines = app_.markdown_stream->commit_complete_lines();
  if (!lines.empty()) write(terminal_->insert_history_lines(render::indent_lines(std::move(lines))));
}

void AppSink::on_tool_call_started(const core::meeting::RunContext&, const core::ToolCallStarted& call) {
  app_.retry_status.reset();
  if (!can_write()) return;
  if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return;
  if (!write(flush_answer_stream(app_, *terminal_))) return;
  auto [name, arguments] = render::format_tool_call(call.label.empty() ? call.name : call.label, call.arguments);
  write(push_prefixed_lines(*terminal_, "⚡ ", TextStyle{}.with_fg(TermColor::Yellow),
                            {std::move(name), std::move(arguments)}));
}

void AppSink::on_tool_result(const core::meeting::RunContext&, const core::ToolResult& result) {
  if (!can_write()) return;
  if (app_.tool_output_open) app_.tool_output_open = false;
  if (!write(push_prefixed_lines(*terminal_, "   ⎿  ", TextStyle{}.with_fg(TermColor::DarkGray),
                                 {render::StyledSpan{result.summary, TextStyle{}}}))) {
    return;
  }
  write(terminal_->insert_history_lines({StyledLine{}}));
}

void AppSink::on_approval_request(const core::meeting::RunContext& run, core::ApprovalRequest request) {
  log::info(kLogTarget, "Approval request denied: the approval prompt is not available",
            {{"agent", run.agent_name}, {"tool", request.tool_name}});
}

void AppSink::on_turn_complete(const core::meeting::RunContext&, const llm::ChatMessage& answer) {
  if (can_write()) {
    if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return;
    if (!write(flush_answer_stream(app_, *terminal_))) return;
  }
  const auto threshold = app_.settings().auto_compact_threshold;
  if (threshold && *threshold >= 1 && answer.usage && answer.usage->prompt_tokens >= *threshold) {
    app_.auto_compact_pending = true;
  }
}

void AppSink::on_turn_error(const core::meeting::RunContext&, std::string_view message) {
  if (!can_write()) return;
  if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return;
  if (!write(flush_answer_stream(app_, *terminal_))) return;
  write(push_error_line(*terminal_, message));
}

void AppSink::on_run_finished(const core::meeting::RunContext& run, const core::meeting::RunReport& report) {
  if (!report.failed) app_.last_agent = run.agent_name;
  app_.current_agent.name.reset();
  reset_run_state(app_);
  if (report.routed.limit_reached && can_write()) write(push_warning_notice(*terminal_, "AI-to-AI round limit reached"));
}

}  // namespace zarn::tui::app
