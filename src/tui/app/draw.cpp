#include "tui/app/draw.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "platform/text/display_width.hpp"
#include "tui/render/styled_line.hpp"

namespace zarn::tui::app {
namespace {

using render::Modifiers;
using render::StyledLine;
using render::TermColor;
using render::TextStyle;
using terminal::Buffer;
using terminal::Position;
using terminal::Rect;

constexpr std::string_view kInputMarker = "› ";
constexpr std::uint16_t kMarkerColumns = 2;
constexpr std::chrono::seconds kNoticeLifetime{1};

TextStyle fg(TermColor color) { return TextStyle{}.with_fg(color); }

std::uint16_t pending_rows(const App& app) {
  return app.pending_messages.empty() ? 0 : static_cast<std::uint16_t>(app.pending_messages.size() + 1);
}

void draw_rule(Buffer& buffer, Rect row) {
  std::string rule;
  for (std::uint16_t i = 0; i < row.width; ++i) rule += "─";
  buffer.set_string(row.x, row.y, rule, fg(TermColor::DarkGray), row.width);
}

void draw_status(const App& app, Buffer& buffer, Rect row) {
  if (!app.run_started_at) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(app.clock->now_monotonic() - *app.run_started_at).count();
  StyledLine line;
  line.push("  ● ", fg(render::parse_agent_color(app.current_agent.color.value_or(""))));
  line.push(app.current_agent.display_name.value_or("Agent") + " ", TextStyle{}.add(Modifiers::BOLD));
  line.push(app.retry_status.value_or("Working"));
  line.push(fmt::format(" ({}s)", elapsed), fg(TermColor::DarkGray));
  buffer.set_line(row.x, row.y, line, row.width);
}

void draw_pending(const App& app, Buffer& buffer, Rect area) {
  if (area.height == 0) return;
  buffer.set_string(area.x, area.y, "  Waiting to send:", fg(TermColor::DarkGray), area.width);
  std::uint16_t y = area.y + 1;
  for (const std::string& text : app.pending_messages) {
    if (y >= area.bottom()) break;
    buffer.set_string(area.x, y++, "    " + text, TextStyle{}, area.width);
  }
}

// The text's tail that fits beside the marker, so the cursor at the end stays in view.
Position draw_input(const App& app, Buffer& buffer, Rect row) {
  buffer.set_string(row.x, row.y, kInputMarker, fg(TermColor::Cyan).add(Modifiers::BOLD), kMarkerColumns);
  const std::size_t room = row.width > kMarkerColumns + 1 ? row.width - kMarkerColumns - 1 : 0;
  std::string_view before = std::string_view(app.textarea.text()).substr(0, app.textarea.cursor());
  while (platform::text::display_width(before) > room && !before.empty()) {
    std::size_t cut = 1;
    while (cut < before.size() && (static_cast<unsigned char>(before[cut]) & 0xC0) == 0x80) ++cut;
    before.remove_prefix(cut);
  }
  const std::uint16_t x = static_cast<std::uint16_t>(row.x + std::min<std::size_t>(kMarkerColumns, row.width));
  const std::uint16_t cursor_x = buffer.set_string(x, row.y, before, TextStyle{}, room);
  const std::string_view after = std::string_view(app.textarea.text()).substr(app.textarea.cursor());
  buffer.set_string(cursor_x, row.y, after, TextStyle{}, row.right() > cursor_x ? row.right() - cursor_x : 0);
  return Position{std::min<std::uint16_t>(cursor_x, row.right() > 0 ? row.right() - 1 : 0), row.y};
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

}  // namespace

std::uint16_t viewport_height(const App& app, std::uint16_t) {
  const std::uint16_t working = app.run_started_at ? 1 : 0;
  return static_cast<std::uint16_t>(1 + pending_rows(app) + working + 3);
}

void render_viewport(const App& app, terminal::Frame& frame) {
  Rect area = frame.area;
  const auto take = [&](std::uint16_t wanted) {
    const std::uint16_t height = std::min(wanted, area.height);
    Rect row{area.x, area.y, area.width, height};
    area.y = static_cast<std::uint16_t>(area.y + height);
    area.height = static_cast<std::uint16_t>(area.height - height);
    return row;
  };
  if (app.run_started_at) {
    if (Rect row = take(1); row.height > 0) draw_status(app, frame.buffer, row);
  }
  if (Rect rows = take(pending_rows(app)); rows.height > 0) draw_pending(app, frame.buffer, rows);
  if (Rect row = take(1); row.height > 0) draw_rule(frame.buffer, row);
  if (Rect row = take(1); row.height > 0) frame.set_cursor(draw_input(app, frame.buffer, row));
  if (Rect row = take(1); row.height > 0) draw_rule(frame.buffer, row);
  if (Rect row = take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, footer_line(app), row.width);
}

terminal::InlineTerminal::Result draw_app(App& app, terminal::InlineTerminal& terminal) {
  if (app.ctrl_c_at && app.clock->now_monotonic() - *app.ctrl_c_at >= kNoticeLifetime) {
    app.ctrl_c_at.reset();
    app.footer_notice.reset();
  }
  auto size = terminal.backend().screen_size();
  if (!size) return std::unexpected(size.error());
  if (auto sized = terminal.set_viewport_height(viewport_height(app, size->width)); !sized) return sized;
  return terminal.draw_frame([&](terminal::Frame& frame) { render_viewport(app, frame); });
}

}  // namespace zarn::tui::app
