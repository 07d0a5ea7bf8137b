#include "platform/terminal/inline_terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/resize.hpp"
#include "platform/terminal/restore.hpp"

namespace zarn::platform::terminal {

namespace {

std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

// How long after a resize frames keep checking the screen: a terminal that merges quick resizes
// reports the next one only after a quarter of a second.
constexpr std::chrono::milliseconds kResizeSettling{1000};
// Questions asked before an operation goes on with what it found.
constexpr int kLocateRounds = 5;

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
      reported_size_(size),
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

std::expected<bool, TerminalError> InlineTerminal::read_reported_size() {
  auto size = backend_->screen_size();
  if (!size) return std::unexpected(size.error());
  const bool changed = *size != reported_size_;
  reported_size_ = *size;
  if (changed) resizing_until_ = std::chrono::steady_clock::now() + kResizeSettling;
  return changed;
}

bool InlineTerminal::resizing() const { return std::chrono::steady_clock::now() < resizing_until_; }

bool InlineTerminal::resting_on_corner() const { return cursor_answers_ && resizing(); }

std::optional<std::chrono::steady_clock::time_point> InlineTerminal::settles_at() const {
  if (!resizing()) return std::nullopt;
  return resizing_until_;
}

void InlineTerminal::note_cursor(Position cursor) {
  // Without autowrap a symbol in the last column leaves the cursor on it.
  if (cursor.x != escapes::kUnknownColumn && cursor.x >= last_known_screen_size_.width) {
    cursor.x = saturating_sub(last_known_screen_size_.width, 1);
  }
  last_known_cursor_pos_ = cursor;
}

InlineTerminal::Result InlineTerminal::park_cursor() {
  const auto park = [this](std::string& out) {
    if (!hidden_cursor_) out += escapes::kHideCursor;
    escapes::move_relative(out, {escapes::kUnknownColumn, last_known_cursor_pos_.y}, {0, viewport_area_.y});
    hidden_cursor_ = true;
    last_known_cursor_pos_ = {0, viewport_area_.y};
  };
  if (!cursor_answers_) {
    std::string out;
    if (reported_size_ != last_known_screen_size_) {
      last_known_screen_size_ = reported_size_;
      const std::uint16_t rows = reported_size_.height;
      const std::uint16_t top = std::min(viewport_area_.y, saturating_sub(rows, 1));
      park(out);
      resize_buffers({viewport_area_.x, top, reported_size_.width, std::min(viewport_area_.height, rows)});
      escapes::move_relative(out, last_known_cursor_pos_, {0, top});
      last_known_cursor_pos_ = {0, top};
      out += escapes::kEraseBelow;
      buffers_[1 - current_].reset();
      std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
    } else {
      park(out);
    }
    return send(out);
  }
  // The terminal moved the viewport's rows on its own when its answer differs: a taller screen
  // pulls scrollback rows in above them, a shorter one drops rows below the cursor, a narrower one
  // rewraps them. Where it shows the cursor tells where the viewport begins; the cursor goes back
  // there and the terminal is asked again, so that the top is acted on only once two answers in a
  // row agree, and it is the park that puts the cursor on it.
  const Position caret = last_known_cursor_pos_;
  // `up` rows above the caret to the top's first column, whatever rows the terminal counts.
  const auto append_park = [](std::string& out, int up) {
    constexpr int kMiddle = 32767;
    escapes::move_relative(out, {escapes::kUnknownColumn, static_cast<std::uint16_t>(kMiddle)},
                           {0, static_cast<std::uint16_t>(std::clamp(kMiddle - up, 0, 65535))});
  };
  ScreenState expected{caret, last_known_screen_size_};
  int up = caret.y - viewport_area_.y;
  int top = viewport_area_.y;
  bool agreed = false;
  for (int round = 0; round < kLocateRounds && !agreed; ++round) {
    std::string out;
    if (!hidden_cursor_) out += escapes::kHideCursor;
    hidden_cursor_ = true;
    append_park(out, up);
    auto seen = backend_->locate(out);
    last_known_cursor_pos_ = {0, static_cast<std::uint16_t>(std::max(top, 0))};
    if (!seen) {
      if (seen.error().error_number() != ETIMEDOUT) return std::unexpected(seen.error());
      // An answer that comes late would be taken for the next question's: ask no more.
      cursor_answers_ = false;
      break;
    }
    agreed = seen->size == expected.size && seen->cursor.y == expected.cursor.y;
    if (agreed) break;
    resizing_until_ = std::chrono::steady_clock::now() + kResizeSettling;
    const int rows = seen->size.height;
    top = viewport_top_after_resize({viewport_area_.y, caret, row_widths_}, seen->cursor.y, seen->size.width);
    top = std::clamp(top, 0, std::max(rows - 1, 0));
    // Back to the caret, from where the park stopped (a move up stops at the first row).
    const int moved = std::min(up, static_cast<int>(seen->cursor.y));
    std::string back;
    escapes::move_relative(back, {0, 0}, {caret.x, static_cast<std::uint16_t>(moved)});
    if (auto sent = send(back); !sent) return sent;
    up = seen->cursor.y - top;
    expected = {{caret.x, seen->cursor.y}, seen->size};
  }
  std::string out;
  if (!agreed && cursor_answers_) {
    // Still resizing after every round: the cursor went back to the caret; park it by the last answer.
    append_park(out, up);
  } else if (expected.size == last_known_screen_size_ && top == viewport_area_.y) {
    return {};
  }
  // Everything from the found top down is erased, so that no old viewport row is left to be
  // pushed into the scrollback later.
  out += escapes::kEraseBelow;
  last_known_screen_size_ = expected.size;
  resize_buffers({viewport_area_.x, static_cast<std::uint16_t>(top), expected.size.width,
                  std::min(viewport_area_.height, expected.size.height)});
  buffers_[1 - current_].reset();
  std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
  last_known_cursor_pos_ = {0, static_cast<std::uint16_t>(top)};
  return send(out);
}

void InlineTerminal::append_fit(std::string& out) {
  const int rows = last_known_screen_size_.height;
  const int top = viewport_area_.y;
  const int height = viewport_area_.height;
  const int overflow = top + height - rows;
  if (overflow <= 0) return;
  // Line feeds down to the viewport's last row scroll the screen where they pass its bottom.
  const auto last = static_cast<std::uint16_t>(rows - 1);
  escapes::move_relative(out, last_known_cursor_pos_, {0, static_cast<std::uint16_t>(top + height - 1)});
  const auto new_top = static_cast<std::uint16_t>(top - overflow);
  escapes::move_relative(out, {0, last}, {0, new_top});
  last_known_cursor_pos_ = {0, new_top};
  resize_buffers({viewport_area_.x, new_top, viewport_area_.width, viewport_area_.height});
}

void InlineTerminal::append_redraw(std::string& out) {
  const Buffer& shown = buffers_[1 - current_];
  const auto changes = diff_buffers(Buffer(shown.area()), shown);
  if (!changes.empty()) {
    out += escapes::kAutowrapOff;
    escapes::CellWriter writer(out, last_known_cursor_pos_);
    for (const auto& change : changes) writer.write(change.position, *change.cell);
    writer.finish();
    out += escapes::kAutowrapOn;
    note_cursor(writer.cursor());
    note_written(changes);
  }
  if (resting_on_corner()) {
    escapes::move_relative(out, last_known_cursor_pos_, {0, viewport_area_.y});
    last_known_cursor_pos_ = {0, viewport_area_.y};
  } else if (frame_cursor_) {
    const Position cursor{frame_cursor_->x, static_cast<std::uint16_t>(viewport_area_.y + frame_cursor_->y)};
    escapes::move_relative(out, last_known_cursor_pos_, cursor);
    out += escapes::kShowCursor;
    hidden_cursor_ = false;
    last_known_cursor_pos_ = cursor;
  }
}

void InlineTerminal::append_viewport_below(std::string& out, int rows_written) {
  const int rows = last_known_screen_size_.height;
  const auto top = static_cast<std::uint16_t>(std::clamp(viewport_area_.y + rows_written, 0, std::max(rows - 1, 0)));
  last_known_cursor_pos_ = {0, top};
  resize_buffers({viewport_area_.x, top, viewport_area_.width, viewport_area_.height});
  std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
  append_fit(out);
  append_redraw(out);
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

InlineTerminal::Result InlineTerminal::clear_viewport() {
  if (viewport_area_.width == 0 || viewport_area_.height == 0) return {};
  if (auto reported = read_reported_size(); !reported) return std::unexpected(reported.error());
  if (auto parked = park_cursor(); !parked) return parked;
  buffers_[1 - current_].reset();
  std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
  return send(std::string(escapes::kEraseBelow));
}

InlineTerminal::Result InlineTerminal::wipe_screen() {
  // The viewport goes first: terminals that keep an erased screen in their scrollback (tmux among
  // them) would keep the input box, a popup or a picker there, right above the new banner.
  if (auto cleared = clear_viewport(); !cleared) return cleared;
  auto size = backend_->screen_size();
  if (!size) return std::unexpected(size.error());
  last_known_screen_size_ = reported_size_ = *size;
  std::string out;
  escapes::move_cursor(out, {0, 0});
  out += escapes::kEraseBelow;
  last_known_cursor_pos_ = {0, 0};
  buffers_[0].reset();
  buffers_[1].reset();
  resize_buffers(Rect{0, 0, size->width, 0});
  return send(out);
}

InlineTerminal::Result InlineTerminal::set_viewport_height(std::uint16_t requested) {
  auto reported = read_reported_size();
  if (!reported) return std::unexpected(reported.error());
  const auto height_for = [&] {
    const std::uint16_t rows = last_known_screen_size_.height;
    return std::min({requested, viewport_height_limit(rows), rows});
  };
  const auto unchanged = [&] {
    return height_for() == viewport_area_.height && last_known_screen_size_.width == viewport_area_.width &&
           viewport_area_.y + height_for() <= last_known_screen_size_.height;
  };
  if (!*reported && unchanged()) return {};
  if (auto parked = park_cursor(); !parked) return parked;
  if (unchanged()) return {};

  // Cells of the old area are dropped before anything is sent: a failed write ends the session.
  resize_buffers({viewport_area_.x, viewport_area_.y, last_known_screen_size_.width, height_for()});
  std::string out;
  append_fit(out);
  out += escapes::kEraseBelow;
  buffers_[1 - current_].reset();
  std::fill(row_widths_.begin(), row_widths_.end(), std::uint16_t{0});
  return send(out);
}

namespace {

// Rows a history line takes once the terminal has wrapped it.
int rows_taken_by(const StyledLine& line, std::uint16_t columns) {
  std::size_t width = 0;
  const platform::text::SanitizeOptions one_row{.line_break_replacement = " "};
  for (const auto& span : line.spans) {
    width += platform::text::display_width(platform::text::sanitize_for_terminal(span.content, one_row));
  }
  if (columns == 0 || width <= columns) return 1;
  return static_cast<int>((width + columns - 1) / columns);
}

}  // namespace

InlineTerminal::Result InlineTerminal::insert_history_lines(std::vector<StyledLine> lines) {
  if (lines.empty()) return {};
  if (auto reported = read_reported_size(); !reported) return std::unexpected(reported.error());
  if (auto parked = park_cursor(); !parked) return parked;

  std::string out(escapes::kEraseBelow);
  int rows_written = 0;
  for (const auto& line : lines) {
    append_history_line(out, line);
    out += "\r\n";
    rows_written += rows_taken_by(line, last_known_screen_size_.width);
  }
  append_viewport_below(out, rows_written);
  return send(out);
}

InlineTerminal::Result InlineTerminal::insert_before(std::uint16_t height, const RenderRows& render) {
  Buffer scratch(Rect{0, 0, viewport_area_.width, height});
  render(scratch);
  if (auto reported = read_reported_size(); !reported) return std::unexpected(reported.error());
  if (auto parked = park_cursor(); !parked) return parked;

  std::string out(escapes::kEraseBelow);
  // The rows are transcript: a row as wide as the screen wraps where the terminal wraps it.
  escapes::CellWriter writer(out, Position{0, 0});
  for (const auto& change : diff_buffers(Buffer(scratch.area()), scratch)) writer.write(change.position, *change.cell);
  writer.finish();
  escapes::move_relative(out, writer.cursor(), {0, height});
  append_viewport_below(out, height);
  return send(out);
}

InlineTerminal::Result InlineTerminal::draw_frame(const RenderFrame& render) {
  auto reported = read_reported_size();
  if (!reported) return std::unexpected(reported.error());
  if (*reported || resizing()) {
    if (auto parked = park_cursor(); !parked) return parked;
  }
  std::string out;
  append_fit(out);

  Buffer& next = buffers_[current_];
  Frame frame{viewport_area_, next, std::nullopt};
  render(frame);

  if (!hidden_cursor_) out += escapes::kHideCursor;
  const auto changes = diff_buffers(buffers_[1 - current_], next);
  Position cursor = last_known_cursor_pos_;
  if (!changes.empty()) {
    out += escapes::kAutowrapOff;
    escapes::CellWriter writer(out, cursor);
    for (const auto& change : changes) writer.write(change.position, *change.cell);
    writer.finish();
    out += escapes::kAutowrapOn;
    cursor = writer.cursor();
  }
  const bool rest_on_corner = resting_on_corner();
  if (rest_on_corner) {
    escapes::move_relative(out, cursor, {0, viewport_area_.y});
    cursor = {0, viewport_area_.y};
  } else if (frame.cursor) {
    escapes::move_relative(out, cursor, *frame.cursor);
    out += escapes::kShowCursor;
    cursor = *frame.cursor;
  }
  if (auto sent = send(out); !sent) return sent;

  note_written(changes);
  note_cursor(cursor);
  hidden_cursor_ = rest_on_corner || !frame.cursor.has_value();
  frame_cursor_.reset();
  if (frame.cursor) {
    frame_cursor_ = Position{frame.cursor->x, saturating_sub(frame.cursor->y, viewport_area_.y)};
  }
  buffers_[1 - current_].reset();
  current_ = 1 - current_;
  return {};
}

}  // namespace zarn::platform::terminal
