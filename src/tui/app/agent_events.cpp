#include "tui/app/agent_events.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "tools/tool_set.hpp"
#include "tui/app/approval.hpp"
#include "tui/render/file_change.hpp"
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

WriteResult flush_stream_with(App& app, platform::terminal::InlineTerminal& terminal,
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

WriteResult flush_stream(App& app, platform::terminal::InlineTerminal& terminal) {
  if (auto flushed = flush_stream_with(app, terminal, render::indent_dim_lines); !flushed) return flushed;
  app.streaming_thinking = false;
  reset_catch_up(app);
  return {};
}

WriteResult flush_answer_stream(App& app, platform::terminal::InlineTerminal& terminal) {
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

void AppSink::append_delta(std::string_view text) {
  if (!app_.markdown_stream) app_.markdown_stream.emplace();
  app_.markdown_stream->push_delta(text);
  if (!app_.markdown_stream->has_newline()) return;
  // The commit tick writes them out at its pace.
  render::enqueue_lines(app_.stream_queue, app_.markdown_stream->commit_complete_lines(), app_.clock->now_monotonic());
  app_.commit_tick_active = true;
}

bool AppSink::flush_streams() {
  if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return false;
  return write(flush_answer_stream(app_, *terminal_));
}

void AppSink::rule_line() {
  const auto size = terminal_->backend().screen_size();
  const std::size_t columns = size ? size->width : 46;
  std::string rule = "    ";
  for (std::size_t i = 0; i < std::min<std::size_t>(columns > 6 ? columns - 6 : 0, 40); ++i) rule += "─";
  StyledLine line;
  line.push(std::move(rule), TextStyle{}.with_fg(TermColor::DarkGray));
  write(terminal_->insert_history_lines({std::move(line)}));
}

void AppSink::on_thinking(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "ThinkingDelta received", {{"delta", std::string(text)}});
  if (app_.web_search_active) app_.text_since_web_search = true;
  app_.retry_status.reset();
  if (!can_write()) return;
  if (!app_.streaming_thinking) {
    // An answer stream in progress is written out first, without the empty line of a block.
    if (app_.markdown_stream) {
      render::enqueue_lines(app_.stream_queue, app_.markdown_stream->finalize(), app_.clock->now_monotonic());
      app_.markdown_stream.reset();
    }
    std::vector<StyledLine> lines = render::drain_all(app_.stream_queue);
    if (!lines.empty() && !write(terminal_->insert_history_lines(render::indent_lines(std::move(lines))))) return;
    app_.streaming_thinking = true;
  }
  append_delta(text);
}

void AppSink::on_text(const core::meeting::RunContext&, std::string_view text) {
  log::debug(kLogTarget, "TextDelta received", {{"delta", std::string(text)}});
  if (app_.web_search_active) app_.text_since_web_search = true;
  app_.retry_status.reset();
  if (!can_write()) return;
  if (app_.streaming_thinking && !write(flush_stream(app_, *terminal_))) return;
  append_delta(text);
}

void AppSink::on_server_tool_started(const core::meeting::RunContext&, const core::ServerToolStarted& tool) {
  app_.retry_status.reset();
  if (!can_write() || !flush_streams()) return;
  if (tool.name != "google_search") {
    write(push_prefixed_lines(*terminal_, "🌐 ", TextStyle{}.with_fg(TermColor::Cyan),
                              {render::StyledSpan{tool.name, TextStyle{}.add(render::Modifiers::BOLD)}}));
  }
  app_.web_search_active = true;
}

void AppSink::on_server_tool_used(const core::meeting::RunContext&, const core::ServerToolUsed& tool) {
  const bool text_since = std::exchange(app_.text_since_web_search, false);
  app_.web_search_active = false;
  if (!can_write()) return;
  if (text_since) {
    if (!write(flush_answer_stream(app_, *terminal_))) return;
    std::vector<render::StyledSpan> spans{{tool.name + "_done", TextStyle{}.add(render::Modifiers::BOLD)}};
    if (tool.query) spans.push_back({"(\"" + *tool.query + "\")", TextStyle{}});
    if (!write(push_prefixed_lines(*terminal_, "🌐 ", TextStyle{}.with_fg(TermColor::Cyan), std::move(spans)))) return;
  } else {
    const std::string quoted = tool.query ? "\"" + *tool.query + "\"" : std::string();
    if (!write(push_prefixed_lines(*terminal_, "   ⎿  ", TextStyle{}.with_fg(TermColor::DarkGray),
                                   {render::StyledSpan{quoted, TextStyle{}}}))) {
      return;
    }
  }
  write(terminal_->insert_history_lines({StyledLine{}}));
}

void AppSink::on_tool_output(const core::meeting::RunContext&, const core::ToolOutput& output) {
  if (!can_write()) return;
  if (!app_.tool_output_open) {
    app_.tool_output_open = true;
    rule_line();
  }
  StyledLine line;
  line.push("    " + output.text);
  write(terminal_->insert_history_lines({std::move(line)}));
}

void AppSink::on_tool_denied(const core::meeting::RunContext&, const core::ToolDenied& denied) {
  if (!can_write()) return;
  StyledLine line;
  line.push(denied.reason.empty() ? "  ✗ Denied by rule: " + denied.name : "  ✗ Denied: " + denied.reason,
            TextStyle{}.with_fg(TermColor::Red));
  write(terminal_->insert_history_lines({std::move(line)}));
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
  if (!can_write() || !flush_streams()) return;
  auto [name, arguments] = render::format_tool_call(call.label.empty() ? call.name : call.label, call.arguments);
  if (!write(push_prefixed_lines(*terminal_, "⚡ ", TextStyle{}.with_fg(TermColor::Yellow),
                                 {std::move(name), std::move(arguments)}))) {
    return;
  }
  const auto size = terminal_->backend().screen_size();
  std::vector<StyledLine> change = render::render_file_change(call.name, call.arguments, size ? size->width : 80);
  if (!change.empty()) write(terminal_->insert_history_lines(std::move(change)));
}

void AppSink::on_tool_result(const core::meeting::RunContext&, const core::ToolResult& result) {
  if (!can_write()) return;
  if (app_.tool_output_open) {
    app_.tool_output_open = false;
    rule_line();
  }
  if (!write(push_prefixed_lines(*terminal_, "   ⎿  ", TextStyle{}.with_fg(TermColor::DarkGray),
                                 {render::StyledSpan{result.summary, TextStyle{}}}))) {
    return;
  }
  write(terminal_->insert_history_lines({StyledLine{}}));
}

void AppSink::on_approval_request(const core::meeting::RunContext& run, core::ApprovalRequest request) {
  app_.retry_status.reset();
  if (can_write() && !flush_streams()) return;
  // The agent's own tools know their labels; a sub-agent's request may name one of its own.
  const auto agent = app_.setup.agents.find(run.agent_name);
  std::string label = agent != app_.setup.agents.end() && agent->second.tool_set
                          ? tools::tool_label_or_name(*agent->second.tool_set, request.tool_name)
                          : request.tool_name;
  ApprovalCall call = approval_call(request, std::move(label));
  if (app_.approval) {
    queue_approval(*app_.approval, std::move(call), std::move(request.responder));
  } else {
    app_.approval = show_approval(std::move(call), std::move(request.responder));
  }
  app_.request_frame();
}

void AppSink::on_turn_complete(const core::meeting::RunContext&, const llm::ChatMessage& answer) {
  if (can_write() && !flush_streams()) return;
  const auto threshold = app_.settings().auto_compact_threshold;
  if (threshold && *threshold >= 1 && answer.usage && answer.usage->prompt_tokens >= *threshold) {
    app_.auto_compact_pending = true;
  }
}

void AppSink::on_turn_error(const core::meeting::RunContext&, std::string_view message) {
  if (!can_write() || !flush_streams()) return;
  write(push_error_line(*terminal_, message));
}

void AppSink::on_run_finished(const core::meeting::RunContext& run, const core::meeting::RunReport& report) {
  if (!report.failed) app_.last_agent = run.agent_name;
  app_.current_agent.name.reset();
  reset_run_state(app_);
  if (report.routed.limit_reached && can_write()) write(push_warning_notice(*terminal_, "AI-to-AI round limit reached"));
}

}  // namespace zarn::tui::app
