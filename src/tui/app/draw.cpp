#include "tui/app/draw.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

#include <fmt/format.h>

#include "config/enums.hpp"
#include "tui/app/stream_tail.hpp"
#include "tui/app/widgets/approval_view.hpp"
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

// The pending list gives way to a popup.
std::uint16_t pending_rows(const App& app) {
  if (app.pending_messages.empty() || app.input.popup.shown()) return 0;
  return static_cast<std::uint16_t>(app.pending_messages.size() + 1);
}

// The popup's rows take the footer's place.
std::uint16_t last_rows(const App& app) {
  if (!app.input.popup.shown()) return 1;
  return static_cast<std::uint16_t>(std::min(app.input.popup.filtered.size(), render::kPopupRows));
}

void draw_rule(Buffer& buffer, Rect row) {
  std::string rule;
  for (std::uint16_t i = 0; i < row.width; ++i) rule += "─";
  buffer.set_string(row.x, row.y, rule, fg(TermColor::DarkGray), row.width);
}

render::StatusFacts status_facts(const App& app) {
  if (app.idle_wait) {
    return {.elapsed = app.clock->now_monotonic() - app.idle_wait->started_at(),
            .display_name = std::nullopt,
            .color_name = std::nullopt,
            .retry_status = std::nullopt,
            .waiting_for = app.idle_wait->label()};
  }
  const auto& started = app.live.run_started_at;
  return {.elapsed = started ? app.clock->now_monotonic() - *started : std::chrono::nanoseconds{},
          .display_name = app.live.current_agent.display_name,
          .color_name = app.live.current_agent.color,
          .retry_status = app.live.retry_status};
}

// An agent works, or the session waits for a shell step or a compaction.
bool status_shown(const App& app) { return app.live.run_started_at || app.idle_wait; }

const std::vector<std::string>& built_agents(const App& app) { return app.meeting->agent_names(); }

std::uint16_t text_width(std::uint16_t columns) {
  return static_cast<std::uint16_t>(render::input_text_width(columns));
}

StyledLine footer_line(const App& app) {
  StyledLine line;
  if (const auto& notice = app.quit_notice.text()) {
    line.push("  " + *notice, fg(TermColor::Red).add(Modifiers::BOLD));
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

std::span<const render::InputRow> input_rows(const App& app, std::uint16_t columns) {
  return app.input.textarea.layout_wrapped_lines(text_width(columns));
}

// What is typed while a consent prompt waits stays in sight below it.
bool typed_under_prompt(const App& app) {
  return !app.input.textarea.text().empty() || !app.pending_messages.empty();
}

// The heights of the viewport's rows, top to bottom, when no consent prompt is shown.
struct RowHeights {
  std::uint16_t status = 0;
  std::uint16_t pending = 0;
  std::uint16_t upper_rule = 1;
  std::uint16_t input = 1;
  std::uint16_t lower_rule = 1;
  std::uint16_t last = 1;  // the footer or the popup's rows

  std::size_t total() const {
    return std::size_t{status} + pending + upper_rule + input + lower_rule + last;
  }
};

std::uint16_t clamp_rows(std::size_t rows) { return static_cast<std::uint16_t>(std::min<std::size_t>(rows, 0xFFFF)); }

RowHeights wanted_heights(const App& app, std::size_t input_row_count) {
  return {.status = static_cast<std::uint16_t>(status_shown(app) ? 1 : 0),
          .pending = pending_rows(app),
          .input = clamp_rows(std::max<std::size_t>(1, input_row_count)),
          .last = last_rows(app)};
}

// Takes `excess` rows from `field`, leaving it at least `floor`.
void give_up(std::uint16_t& field, std::uint16_t floor, std::size_t& excess) {
  const std::size_t spare = field > floor ? field - floor : 0;
  const std::size_t taken = std::min(spare, excess);
  field = static_cast<std::uint16_t>(field - taken);
  excess -= taken;
}

// When the rows do not fit, the pending list goes first, then input rows (the input box scrolls
// to the cursor's row), then popup rows (the list scrolls to the selection); the lower rule and
// the footer or selected popup row stay longest.
RowHeights fit_heights(RowHeights rows, std::uint16_t height) {
  if (rows.total() <= height) return rows;
  std::size_t excess = rows.total() - height;
  give_up(rows.pending, 0, excess);
  give_up(rows.input, 1, excess);
  give_up(rows.last, 1, excess);
  give_up(rows.status, 0, excess);
  give_up(rows.upper_rule, 0, excess);
  give_up(rows.input, 0, excess);
  give_up(rows.lower_rule, 0, excess);
  give_up(rows.last, 0, excess);
  return rows;
}

std::uint16_t height_for(const App& app, std::uint16_t columns, std::size_t input_row_count) {
  if (app.approval) {
    const std::uint16_t working = status_shown(app) ? 1 : 0;
    const std::size_t rows = std::max<std::size_t>(1, input_row_count);
    const std::size_t typed = typed_under_prompt(app) ? pending_rows(app) + rows + 2 : 0;
    return clamp_rows(working + approval_prompt_height(*app.approval, columns) + typed);
  }
  return clamp_rows(wanted_heights(app, input_row_count).total());
}

class RowCutter {
 public:
  explicit RowCutter(Rect area) : area_(area) {}
  Rect take(std::uint16_t wanted) {
    const std::uint16_t height = std::min(wanted, area_.height);
    Rect row{area_.x, area_.y, area_.width, height};
    area_.y = static_cast<std::uint16_t>(area_.y + height);
    area_.height = static_cast<std::uint16_t>(area_.height - height);
    return row;
  }
  Rect rest() const { return area_; }

 private:
  Rect area_;
};

void render_pending(const App& app, Buffer& buffer, Rect rows) {
  const std::vector<std::string> pending(app.pending_messages.begin(), app.pending_messages.end());
  const std::vector<std::string> available = built_agents(app);
  render::draw_pending_queue(buffer,
                             {.messages = pending, .agent_configs = app.config.agents,
                              .reply_order = app.reply_order(), .available = available},
                             rows);
}

void render_input(const App& app, platform::terminal::Frame& frame, std::span<const render::InputRow> input, Rect rows) {
  const auto cursor = render::draw_input_box(frame.buffer,
                                             {.text = app.input.textarea.text(),
                                              .cursor = app.input.textarea.cursor(),
                                              .rows = input,
                                              .elements = app.input.textarea.elements()},
                                             rows);
  if (cursor) frame.set_cursor(*cursor);
}

// The consent prompt in place of the input box; what is typed meanwhile stays below it.
void render_with_approval(const App& app, platform::terminal::Frame& frame, Rect area,
                          std::span<const render::InputRow> input) {
  RowCutter cut(area);
  if (status_shown(app)) {
    if (Rect row = cut.take(1); row.height > 0) render::draw_status_line(frame.buffer, status_facts(app), row);
  }
  // A top border, then the prompt's lines; no cursor is shown. What is typed meanwhile keeps a
  // rule, a row and a rule below when the prompt can spare them.
  if (Rect row = cut.take(1); row.height > 0) draw_rule(frame.buffer, row);
  const std::size_t typed = typed_under_prompt(app) ? 3 : 0;
  const std::size_t room = cut.rest().height > typed ? cut.rest().height - typed : 0;
  for (const StyledLine& line : render_approval_prompt(*app.approval, area.width, room)) {
    if (Rect row = cut.take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, line, row.width);
  }
  if (!typed_under_prompt(app)) return;
  if (Rect rows = cut.take(pending_rows(app)); rows.height > 0) render_pending(app, frame.buffer, rows);
  if (Rect row = cut.take(1); row.height > 0) draw_rule(frame.buffer, row);
  if (Rect rows = cut.take(clamp_rows(input.size())); rows.height > 0) render_input(app, frame, input, rows);
  if (Rect row = cut.take(1); row.height > 0) draw_rule(frame.buffer, row);
}

// `input` is the editor's text wrapped for the frame's width; `tail` the rows of a streaming
// answer not yet in the scrollback, which continue it from the viewport's top.
void render_with(const App& app, platform::terminal::Frame& frame, std::span<const render::InputRow> input,
                 std::span<const StyledLine> tail = {}) {
  RowCutter cut(frame.area);
  for (const StyledLine& line : tail) {
    if (Rect row = cut.take(1); row.height > 0) frame.buffer.set_line(row.x, row.y, line, row.width);
  }
  if (app.approval) {
    render_with_approval(app, frame, cut.rest(), input);
    return;
  }
  const RowHeights rows = fit_heights(wanted_heights(app, input.size()), cut.rest().height);
  if (Rect row = cut.take(rows.status); row.height > 0) render::draw_status_line(frame.buffer, status_facts(app), row);
  if (Rect area = cut.take(rows.pending); area.height > 0) render_pending(app, frame.buffer, area);
  if (Rect row = cut.take(rows.upper_rule); row.height > 0) draw_rule(frame.buffer, row);
  if (Rect area = cut.take(rows.input); area.height > 0) render_input(app, frame, input, area);
  if (Rect row = cut.take(rows.lower_rule); row.height > 0) draw_rule(frame.buffer, row);
  Rect last = cut.take(rows.last);
  if (last.height == 0) return;
  if (app.input.popup.shown()) {
    render::draw_completion_popup(frame.buffer, app.input.popup.visible(), app.input.popup.selected, last);
  } else {
    frame.buffer.set_line(last.x, last.y, footer_line(app), last.width);
  }
}

}  // namespace

// The routes of draw_test_support.hpp, through the layout a frame uses.
std::uint16_t viewport_height(const App& app, std::uint16_t columns) {
  return height_for(app, columns, input_rows(app, columns).size());
}

void render_viewport(const App& app, platform::terminal::Frame& frame) {
  render_with(app, frame, input_rows(app, frame.area.width));
}

namespace {

// What the next frame shows: the input's rows, the viewport's height for them, and the answer's
// unfinished end above them.
struct ViewportLayout {
  std::span<const render::InputRow> input;
  std::uint16_t height = 0;
  std::vector<StyledLine> tail;

  std::uint16_t rows() const { return static_cast<std::uint16_t>(height + tail.size()); }
};

ViewportLayout lay_out_viewport(const App& app, platform::terminal::ScreenSize size) {
  ViewportLayout layout;
  // Wrapped once for both the height and the frame.
  layout.input = input_rows(app, size.width);
  layout.height = height_for(app, size.width, layout.input.size());
  layout.tail = stream_tail_rows(app, size, layout.height);
  return layout;
}

}  // namespace

platform::terminal::InlineTerminal::Result draw_app(const App& app, platform::terminal::InlineTerminal& terminal,
                                                    platform::terminal::ScreenSize size) {
  // A paste arriving as keys is shown once it is whole; the tick that settles it asks for a frame.
  if (app.input.paste_burst.pending()) return {};
  const ViewportLayout layout = lay_out_viewport(app, size);
  if (auto sized = terminal.set_viewport_height(layout.rows(), size); !sized) return sized;
  return terminal.draw_frame(
      [&](platform::terminal::Frame& frame) { render_with(app, frame, layout.input, layout.tail); }, size);
}

platform::terminal::InlineTerminal::Result draw_app(const App& app, platform::terminal::InlineTerminal& terminal) {
  auto size = terminal.backend().screen_size();
  if (!size) return std::unexpected(size.error());
  return draw_app(app, terminal, *size);
}

platform::terminal::InlineTerminal::Result shrink_viewport_for_rows(const App& app,
                                                                   platform::terminal::InlineTerminal& terminal) {
  if (app.transcript.empty() || app.input.paste_burst.pending()) return {};
  // The wipe erases the viewport itself, after asking the terminal where it stands: an update of
  // its own just before would be one more that can reach a terminal reflowed since.
  if (app.transcript.starts_with_wipe()) return {};
  auto size = terminal.backend().screen_size();
  if (!size) return std::unexpected(size.error());
  const std::uint16_t rows = lay_out_viewport(app, *size).rows();
  if (rows >= terminal.viewport_area().height) return {};
  return terminal.set_viewport_height(rows);
}

}  // namespace zarn::tui::app
