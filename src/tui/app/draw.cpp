#include "tui/app/draw.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "tui/app/approval.hpp"
#include "tui/app/completion.hpp"
#include "tui/app/stream_tail.hpp"
#include "tui/render/styled_line.hpp"
#include "tui/render/viewport.hpp"

namespace zarn::tui::app {
namespace {

using render::Modifiers;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;
using render::fg;
using platform::terminal::Buffer;
using platform::terminal::Rect;

constexpr std::chrono::seconds kNoticeLifetime{1};

// The pending list gives way to a popup.
std::uint16_t pending_rows(const App& app) {
  if (app.pending_messages.empty() || app.popup.shown()) return 0;
  return static_cast<std::uint16_t>(app.pending_messages.size() + 1);
}

// The popup's rows take the footer's place.
std::uint16_t last_rows(const App& app) {
  if (!app.popup.shown()) return 1;
  return static_cast<std::uint16_t>(std::min(app.popup.filtered.size(), render::kPopupRows));
}

void draw_rule(Buffer& buffer, Rect row) {
  std::string rule;
  for (std::uint16_t i = 0; i < row.width; ++i) rule += "─";
  buffer.set_string(row.x, row.y, rule, fg(TermColor::DarkGray), row.width);
}

render::StatusFacts status_facts(const App& app) {
  return {.elapsed = app.run_started_at ? app.clock->now_monotonic() - *app.run_started_at : std::chrono::nanoseconds{},
          .display_name = app.current_agent.display_name,
          .color_name = app.current_agent.color,
          .retry_status = app.retry_status};
}

std::vector<std::string> built_agents(const App& app) {
  std::vector<std::string> names;
  for (const auto& [name, agent] : app.setup.agents) names.push_back(name);
  return names;
}

std::uint16_t text_width(std::uint16_t columns) {
  return static_cast<std::uint16_t>(render::input_text_width(columns));
}

StyledLine footer_line(const App& app) {
  StyledLine line;
  if (app.footer_notice) {
    line.push("  " + *app.footer_notice, fg(TermColor::Red).add(Modifiers::BOLD));
    return line;
  }
  const config::ApprovalMode mode = app.settings().approval_mode;
  const TermColor mode_color = mode == config::ApprovalMode::FullAuto  ? TermColor::Red
                               : mode == config::ApprovalMode::AutoEdit ? TermColor::Yellow
                                                                        : TermColor::DarkGray;
  line.push("  " + std::string(config::to_text(mode)), fg(mode_color));
  line.push(" · ", fg(TermColor::DarkGray));
  const auto threshold = app.settings().auto_compact_threshold;
  if (threshold && *threshold != 0) {
    line.push(fmt::format("auto-compact {}k", *threshold / 1000), fg(TermColor::Cyan));
  } else {
    line.push("auto-compact off", fg(TermColor::DarkGray));
  }
  line.push(" · ", fg(TermColor::DarkGray));
  line.push(app.working_dir.string(), fg(TermColor::DarkGray));
  return line;
}

std::vector<render::InputRow> input_rows(const App& app, std::uint16_t columns) {
  return render::wrap_input(app.textarea.text(), text_width(columns));
}

// What is typed while a consent prompt waits stays in sight below it.
bool typed_under_prompt(const App& app) { return !app.textarea.text().empty() || !app.pending_messages.empty(); }

std::uint16_t height_for(const App& app, std::size_t input_row_count) {
  const std::uint16_t working = app.run_started_at ? 1 : 0;
  const std::size_t rows = std::max<std::size_t>(1, input_row_count);
  if (app.approval) {
    const std::size_t typed = typed_under_prompt(app) ? pending_rows(app) + rows + 2 : 0;
    return static_cast<std::uint16_t>(std::min<std::size_t>(working + approval_prompt_height(*app.approval) + typed, 0xFFFF));
  }
  return static_cast<std::uint16_t>(std::min<std::size_t>(rows + pending_rows(app) + working + 2 + last_rows(app), 0xFFFF));
}

// `input` is the editor's text wrapped for the frame's width; `tail` the rows of a streaming
// answer not yet in the scrollback, which continue it from the viewport's top.
void render_with(const App& app, platform::terminal::Frame& frame, const std::vector<render::InputRow>& input,
                 const std::vector<StyledLine>& tail = {}) {
  Rect area = frame.area;
  const auto take = [&](std::uint16_t wanted) {
    const std::uint16_t height = std::min(wanted, area.height);
    Rect row{area.x, area.y, area.width, height};
    area.y = static_cast<std::uint16_t>(area.y + height);
    area.height = static_cast<std::uint16_t>(area.height - height);
    return row;
  };
  for (const StyledLine& line : tail) {
    if (Rect row = take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, line, row.width);
  }
  if (app.run_started_at) {
    if (Rect row = take(1); row.height > 0) render::draw_status_line(frame.buffer, status_facts(app), row);
  }
  if (app.approval) {
    // A top border, then the prompt's lines as they are; no cursor is shown.
    if (Rect row = take(1); row.height > 0) draw_rule(frame.buffer, row);
    for (const StyledLine& line : render_approval_prompt(*app.approval)) {
      if (Rect row = take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, line, row.width);
    }
    if (!typed_under_prompt(app)) return;
  }
  if (Rect rows = take(pending_rows(app)); rows.height > 0) {
    const std::vector<std::string> pending(app.pending_messages.begin(), app.pending_messages.end());
    const std::vector<std::string> available = built_agents(app);
    render::draw_pending_queue(frame.buffer,
                               {.messages = pending, .agent_configs = app.config.agents,
                                .reply_order = app.reply_order(), .available = available},
                               rows);
  }
  if (Rect row = take(1); row.height > 0) draw_rule(frame.buffer, row);
  if (Rect rows = take(static_cast<std::uint16_t>(input.size())); rows.height > 0) {
    const auto cursor = render::draw_input_box(
        frame.buffer, {.text = app.textarea.text(), .cursor = app.textarea.cursor(), .rows = input, .elements = {}}, rows);
    if (cursor) frame.set_cursor(*cursor);
  }
  if (Rect row = take(1); row.height > 0) draw_rule(frame.buffer, row);
  if (app.approval) return;
  if (app.popup.shown()) {
    if (Rect rows = take(last_rows(app)); rows.height > 0) {
      render::draw_completion_popup(frame.buffer, app.popup.visible(), app.popup.selected, rows);
    }
    return;
  }
  if (Rect row = take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, footer_line(app), row.width);
}

}  // namespace

std::uint16_t viewport_height(const App& app, std::uint16_t columns) {
  return height_for(app, input_rows(app, columns).size());
}

void render_viewport(const App& app, platform::terminal::Frame& frame) {
  render_with(app, frame, input_rows(app, frame.area.width));
}

platform::terminal::InlineTerminal::Result draw_app(App& app, platform::terminal::InlineTerminal& terminal) {
  if (app.ctrl_c_at && app.clock->now_monotonic() - *app.ctrl_c_at >= kNoticeLifetime) {
    app.ctrl_c_at.reset();
    app.footer_notice.reset();
  }
  // The pickers are filled by their commands, not from the text.
  if (app.popup.kind != PopupKind::SessionPicker && app.popup.kind != PopupKind::RewindPicker) refresh_popup(app);
  auto size = terminal.backend().screen_size();
  if (!size) return std::unexpected(size.error());
  app.screen_columns = size->width;
  // Wrapped once for both the height and the frame.
  const std::vector<render::InputRow> input = input_rows(app, size->width);
  const std::uint16_t height = height_for(app, input.size());
  const std::vector<StyledLine> tail = stream_tail_rows(app, *size, height);
  if (auto sized = terminal.set_viewport_height(static_cast<std::uint16_t>(height + tail.size())); !sized) return sized;
  return terminal.draw_frame([&](platform::terminal::Frame& frame) { render_with(app, frame, input, tail); });
}

}  // namespace zarn::tui::app
