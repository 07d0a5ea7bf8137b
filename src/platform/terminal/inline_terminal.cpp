#include "platform/terminal/inline_terminal.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/resize.hpp"
#include "platform/terminal/restore.hpp"

namespace zarn::platform::terminal {

namespace {

std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::uint16_t>(std::min(unsigned{a} + b, 65535u));
}

std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

void append_newlines(std::string& out, int count) { out.append(static_cast<std::size_t>(count), '\n'); }

void append_sgr(std::string& out, unsigned code) {
  out += "\x1b[";
  out += std::to_string(code);
  out += 'm';
}

// Only these attributes reach the scrollback.
struct HistoryAttribute {
  Modifiers bit;
  unsigned code;
};
constexpr HistoryAttribute kHistoryAttributes[] = {
    {Modifiers::BOLD, 1}, {Modifiers::DIM, 2},      {Modifiers::ITALIC, 3},
    {Modifiers::UNDERLINED, 4}, {Modifiers::REVERSED, 7},
};

}  // namespace

void append_history_line(std::string& out, const StyledLine& line) {
  Modifiers attributes;
  TermColor fg = TermColor::Reset;
  TermColor bg = TermColor::Reset;
  const platform::text::SanitizeOptions one_row{.line_break_replacement = " "};
  for (const auto& span : line.spans) {
    const TermColor span_fg = span.style.fg.value_or(line.style.fg.value_or(TermColor::Reset));
    const TermColor span_bg = span.style.bg.value_or(line.style.bg.value_or(TermColor::Reset));
    const Modifiers span_attributes = span.style.add_modifier & ~span.style.sub_modifier;
    if (span_attributes != attributes) {
      out += escapes::kResetAttributes;
      for (const auto& attribute : kHistoryAttributes) {
        if (span_attributes.contains(attribute.bit)) append_sgr(out, attribute.code);
      }
      attributes = span_attributes;
      fg = bg = TermColor::Reset;
    }
    if (span_fg != fg || span_bg != bg) {
      out += "\x1b[";
      escapes::append_foreground(out, span_fg);
      out += ';';
      escapes::append_background(out, span_bg);
      out += 'm';
      fg = span_fg;
      bg = span_bg;
    }
    out += platform::text::sanitize_for_terminal(span.content, one_row);
  }
  out += "\x1b[39m\x1b[49m";
  out += escapes::kResetAttributes;
}

InlineTerminal::InlineTerminal(std::unique_ptr<TerminalBackend> backend, ScreenSize size,
                               std::optional<Position> cursor)
    : backend_(std::move(backend)),
      viewport_area_{0, cursor.value_or(Position{}).y, size.width, 0},
      last_known_screen_size_(size),
      last_known_cursor_pos_(cursor.value_or(Position{})),
      cursor_answers_(cursor.has_value()) {
  buffers_[0].resize(viewport_area_);
  buffers_[1].resize(viewport_area_);
}

std::expected<InlineTerminal, TerminalError> InlineTerminal::create(std::unique_ptr<TerminalBackend> backend) {
  auto size = backend->screen_size();
  if (!size) return std::unexpected(size.error());
  auto cursor = backend->cursor_position();
  return InlineTerminal(std::move(backend), *size, cursor ? std::optional(*cursor) : std::nullopt);
}

InlineTerminal::~InlineTerminal() {
  if (backend_ && hidden_cursor_) (void)backend_->write(escapes::kShowCursor);
}

InlineTerminal::Result InlineTerminal::send(const std::string& out) {
  if (out.empty()) return {};
  std::string update;
  update.reserve(out.size() + escapes::kBeginSynchronized.size() + escapes::kEndSynchronized.size());
  update += escapes::kBeginSynchronized;
  update += out;
  update += escapes::kEndSynchronized;
  return backend_->write(update);
}

void InlineTerminal::resize_buffers(Rect area) {
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  row_widths_.resize(area.height, 0);
  viewport_area_ = area;
  // A signal may end the process at any moment; its restore puts the shell's prompt below this.
  note_viewport_end(static_cast<std::uint16_t>(std::min(area.y + area.height, 65535)));
}

void InlineTerminal::append_clear_viewport(std::string& out) {
  if (viewport_area_.width == 0 || viewport_area_.height == 0) return;
  escapes::move_cursor(out, {viewport_area_.x, viewport_area_.y});
  out += escapes::kEraseBelow;
  last_known_cursor_pos_ = {viewport_area_.x, viewport_area_.y};
  buffers_[1 - current_].reset();
  std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
}

InlineTerminal::Result InlineTerminal::clear_viewport() {
  std::string out;
  append_clear_viewport(out);
  return send(out);
}

InlineTerminal::Result InlineTerminal::wipe_screen() {
  auto size = backend_->screen_size();
  if (!size) return std::unexpected(size.error());
  last_known_screen_size_ = *size;
  std::string out;
  escapes::move_cursor(out, {0, 0});
  out += escapes::kEraseBelow;
  last_known_cursor_pos_ = {0, 0};
  buffers_[0].reset();
  buffers_[1].reset();
  resize_buffers(Rect{0, 0, size->width, 0});
  return send(out);
}

void InlineTerminal::append_scroll_up(std::string& out, int rows) {
  if (rows <= 0) return;
  escapes::move_cursor(out, {0, saturating_sub(last_known_screen_size_.height, 1)});
  append_newlines(out, rows);
  last_known_cursor_pos_ = {0, saturating_sub(last_known_screen_size_.height, 1)};
}

std::expected<ScreenSize, TerminalError> InlineTerminal::read_screen_size(std::string& out) {
  auto size = backend_->screen_size();
  if (size && *size != last_known_screen_size_) follow_resize(*size, out);
  return size;
}

// The terminal has moved the viewport's rows on its own: a taller screen pulls scrollback rows in
// above them, a narrower one rewraps them. Assuming they stayed would draw over transcript rows
// and leave old viewport rows standing, to be pushed into the scrollback later as stale copies.
// So the top is found again from the cursor, and everything from there down is erased.
void InlineTerminal::follow_resize(ScreenSize size, std::string& out) {
  int top = viewport_area_.y;
  if (cursor_answers_) {
    if (auto cursor = backend_->cursor_position()) {
      top = viewport_top_after_resize({viewport_area_.y, last_known_cursor_pos_, row_widths_}, cursor->y, size.width);
    }
  }
  // Without a rewrap the terminal moves rows by at most the rows it gained or lost; a cursor
  // answer that says more is stale, and following it would erase transcript rows.
  if (size.width == last_known_screen_size_.width) {
    const int change = static_cast<int>(size.height) - static_cast<int>(last_known_screen_size_.height);
    top = std::clamp(top, viewport_area_.y - std::max(0, -change), viewport_area_.y + std::max(0, change));
  }
  last_known_screen_size_ = size;
  const int rows = size.height;
  const std::uint16_t height = std::min(viewport_area_.height, size.height);
  top = std::clamp(top, 0, std::max(rows - 1, 0));
  // Scrolling pushes transcript rows into the scrollback, where drawing over them would lose them.
  const int overflow = top + height - rows;
  append_scroll_up(out, overflow);
  if (overflow > 0) top -= overflow;
  resize_buffers({viewport_area_.x, static_cast<std::uint16_t>(top), size.width, height});
  append_clear_viewport(out);
}

void InlineTerminal::note_written(const std::vector<CellChange>& changes) {
  for (const auto& change : changes) {
    auto& width = row_widths_[change.position.y - viewport_area_.y];
    const std::size_t end = change.position.x - viewport_area_.x + symbol_width(change.cell->symbol);
    width = static_cast<std::uint16_t>(std::max<std::size_t>(width, std::min<std::size_t>(end, 65535)));
  }
}

std::uint16_t InlineTerminal::viewport_height_limit(std::uint16_t screen_rows) {
  return screen_rows / 2 >= 5 ? static_cast<std::uint16_t>(screen_rows / 2) : std::uint16_t{4};
}

InlineTerminal::Result InlineTerminal::set_viewport_height(std::uint16_t requested) {
  std::string out;
  auto size = read_screen_size(out);
  if (!size) return std::unexpected(size.error());
  const std::uint16_t rows = size->height;

  const std::uint16_t height = std::min({requested, viewport_height_limit(rows), rows});
  std::uint16_t top = viewport_area_.y;
  const std::uint16_t bottom = saturating_add(top, height);

  if (bottom > rows) {
    escapes::move_cursor(out, {0, saturating_sub(rows, 1)});
    append_newlines(out, bottom - rows);
    top = static_cast<std::uint16_t>(rows - height);
  }
  if (top == viewport_area_.y && size->width == viewport_area_.width && height == viewport_area_.height) {
    return send(out);
  }
  // Cells of the old area are dropped before anything is sent: a failed write ends the session.
  resize_buffers({viewport_area_.x, top, size->width, height});
  append_clear_viewport(out);
  return send(out);
}

InlineTerminal::Result InlineTerminal::insert_history_lines(std::vector<StyledLine> lines) {
  if (lines.empty()) return {};
  std::string out;
  auto size = read_screen_size(out);
  if (!size) return std::unexpected(size.error());
  const std::uint16_t rows = size->height;
  const std::uint16_t top = viewport_area_.y;
  const std::uint16_t bottom = viewport_area_.bottom();

  std::uint16_t new_top = top;
  if (rows > bottom) {
    const std::size_t k = std::min<std::size_t>(rows - bottom, lines.size());
    escapes::set_scroll_region(out, saturating_add(top, 1), rows);
    escapes::move_cursor(out, {0, top});
    for (std::size_t i = 0; i < k; ++i) out += escapes::kReverseIndex;
    out += escapes::kResetScrollRegion;
    new_top = static_cast<std::uint16_t>(top + k);
  }
  escapes::set_scroll_region(out, 1, new_top);
  escapes::move_cursor(out, {0, saturating_sub(top, 1)});
  for (const auto& line : lines) {
    out += "\r\n";
    out += escapes::kEraseLine;
    append_history_line(out, line);
  }
  out += escapes::kResetScrollRegion;
  // The cursor goes back to its place in the viewport, which the reverse indexes moved down.
  Position cursor = last_known_cursor_pos_;
  if (cursor.y >= top) {
    cursor.y = std::min(saturating_add(cursor.y, static_cast<std::uint16_t>(new_top - top)), saturating_sub(rows, 1));
  }
  escapes::move_cursor(out, cursor);
  if (auto sent = send(out); !sent) return sent;
  last_known_cursor_pos_ = cursor;

  // The reverse indexes moved the shown viewport down with its content, so the shown buffer
  // still matches the screen.
  if (new_top != top) resize_buffers({viewport_area_.x, new_top, viewport_area_.width, viewport_area_.height});
  return {};
}

InlineTerminal::Result InlineTerminal::insert_before(std::uint16_t height, const RenderRows& render) {
  const std::uint16_t width = viewport_area_.width;
  Buffer scratch(Rect{0, 0, width, height});
  render(scratch);

  std::string out;
  const auto& cells = scratch.cells();
  std::size_t next_cell = 0;
  const auto draw_lines = [&](int y, int count) {
    if (count <= 0 || width == 0) return;
    const std::size_t end = std::min(cells.size(), next_cell + std::size_t{width} * static_cast<std::size_t>(count));
    escapes::CellWriter writer(out);
    std::size_t skip = 0;
    for (std::size_t i = next_cell; i < end; ++i) {
      const std::size_t index = i - next_cell;
      if (skip > 0) {
        --skip;
        continue;
      }
      writer.write({static_cast<std::uint16_t>(index % width), static_cast<std::uint16_t>(y + static_cast<int>(index / width))},
                   cells[i]);
      skip = symbol_width(cells[i].symbol) - 1;
    }
    writer.finish();
    next_cell = end;
  };

  const int rows = last_known_screen_size_.height;
  const int vh = viewport_area_.height;
  int drawn = viewport_area_.y;
  int remaining = height;
  while (remaining + vh > rows) {
    const int to_draw = std::min(remaining, rows);
    const int scroll = std::max(0, drawn + to_draw - rows);
    append_scroll_up(out, scroll);
    draw_lines(drawn - scroll, to_draw);
    drawn += to_draw - scroll;
    remaining -= to_draw;
  }
  const int scroll = std::max(0, drawn + remaining + vh - rows);
  append_scroll_up(out, scroll);
  draw_lines(drawn - scroll, remaining);
  drawn += remaining - scroll;

  resize_buffers({viewport_area_.x, static_cast<std::uint16_t>(std::clamp(drawn, 0, 65535)), viewport_area_.width,
                  viewport_area_.height});
  append_clear_viewport(out);
  return send(out);
}

InlineTerminal::Result InlineTerminal::draw_frame(const RenderFrame& render) {
  std::string out;
  if (auto size = read_screen_size(out); !size) return std::unexpected(size.error());

  Buffer& next = buffers_[current_];
  Frame frame{viewport_area_, next, std::nullopt};
  render(frame);

  if (!hidden_cursor_) out += escapes::kHideCursor;
  const auto changes = diff_buffers(buffers_[1 - current_], next);
  Position cursor = last_known_cursor_pos_;
  if (!changes.empty()) {
    escapes::CellWriter writer(out);
    for (const auto& change : changes) writer.write(change.position, *change.cell);
    writer.finish();
    cursor = changes.back().position;
  }
  if (frame.cursor) {
    escapes::move_cursor(out, *frame.cursor);
    out += escapes::kShowCursor;
    cursor = *frame.cursor;
  }
  if (auto sent = send(out); !sent) return sent;

  note_written(changes);
  last_known_cursor_pos_ = cursor;
  hidden_cursor_ = !frame.cursor.has_value();
  buffers_[1 - current_].reset();
  current_ = 1 - current_;
  return {};
}

}  // namespace zarn::platform::terminal
