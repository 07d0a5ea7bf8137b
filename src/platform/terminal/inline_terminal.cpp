#include "platform/terminal/inline_terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/large_buffer.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/restore.hpp"

namespace zarn::platform::terminal {

namespace {

std::uint16_t saturating_sub(std::uint16_t a, std::uint16_t b) {
  return a > b ? static_cast<std::uint16_t>(a - b) : std::uint16_t{0};
}

void append_sgr(std::string& out, unsigned code) {
  out += "\x1b[";
  out += std::to_string(code);
  out += 'm';
}

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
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

std::size_t append_history_line(std::string& out, const StyledLine& line, const HistorySpill* spill) {
  std::size_t width = 0;
  Modifiers attributes;
  TermColor fg = TermColor::Reset;
  TermColor bg = TermColor::Reset;
  const platform::text::SanitizeOptions one_row{.line_break_replacement = " "};
  for (const auto& span : line.spans) {
    if (spill != nullptr && out.size() >= kHistoryPieceBytes) (*spill)(out);
    const TermColor span_fg = span.style.fg.value_or(line.style.fg.value_or(TermColor::Reset));
    const TermColor span_bg = span.style.bg.value_or(line.style.bg.value_or(TermColor::Reset));
    const Modifiers span_attributes = span.style.add_modifier & ~span.style.sub_modifier;
    // Only what changes is written: a long answer is a million spans, and every byte of their
    // styles goes through the terminal too.
    if (span_attributes != attributes) {
      const bool only_added = (attributes & ~span_attributes) == Modifiers{};
      if (!only_added) out += escapes::kResetAttributes;
      for (const auto& attribute : kHistoryAttributes) {
        const bool had = only_added && attributes.contains(attribute.bit);
        if (span_attributes.contains(attribute.bit) && !had) append_sgr(out, attribute.code);
      }
      attributes = span_attributes;
      if (!only_added) fg = bg = TermColor::Reset;
    }
    if (span_fg != fg || span_bg != bg) {
      out += "\x1b[";
      if (span_fg != fg) escapes::append_foreground(out, span_fg);
      if (span_fg != fg && span_bg != bg) out += ';';
      if (span_bg != bg) escapes::append_background(out, span_bg);
      out += 'm';
      fg = span_fg;
      bg = span_bg;
    }
    if (is_printable_ascii(span.content)) {
      // Nearly every span: the sanitiser would give it back as it is, a column a byte.
      out += span.content;
      width += span.content.size();
      continue;
    }
    const std::size_t text_start = out.size();
    out += platform::text::sanitize_for_terminal(span.content, one_row);
    width += platform::text::display_width(std::string_view(out).substr(text_start));
  }
  out += "\x1b[39m\x1b[49m";
  out += escapes::kResetAttributes;
  return width;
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

namespace {

// An answer that puts the far corner elsewhere than the system's size, or the cursor off the
// screen, comes from a terminal that answers without looking (some say 1;1 to every question).
bool plausible(const ScreenState& seen, ScreenSize size) {
  return seen.size == size && seen.cursor.y < size.height && seen.cursor.x < size.width;
}

}  // namespace

std::expected<InlineTerminal, TerminalError> InlineTerminal::create(std::unique_ptr<TerminalBackend> backend) {
  auto size = backend->screen_size();
  if (!size) return std::unexpected(size.error());
  auto seen = backend->locate("");
  std::optional<Position> cursor;
  if (seen && plausible(*seen, *size)) cursor = seen->cursor;
  return InlineTerminal(std::move(backend), *size, cursor);
}

InlineTerminal::~InlineTerminal() {
  if (backend_ && hidden_cursor_) (void)backend_->write(escapes::kShowCursor);
}

InlineTerminal::Result InlineTerminal::send(const std::string& out) {
  if (out.empty()) return {};
  return backend_->write_joined(escapes::kBeginSynchronized, out, escapes::kEndSynchronized);
}

void InlineTerminal::resize_buffers(Rect area) {
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  viewport_area_ = area;
  // A signal may end the process at any moment; its restore puts the shell's prompt below this.
  note_viewport_end(static_cast<std::uint16_t>(std::min(area.y + area.height, 65535)));
}

std::expected<bool, TerminalError> InlineTerminal::layout_pending() {
  auto size = backend_->screen_size();
  if (!size) return std::unexpected(size.error());
  if (*size != reported_size_) {
    // Back and forth to the old width still rewrapped the screen twice.
    if (size->width != reported_size_.width) width_changed_ = true;
    size_changed_ = true;
    reported_size_ = *size;
    resizing_until_ = std::chrono::steady_clock::now() + resize_settling_;
  }
  return size_changed_;
}

bool InlineTerminal::resizing() const { return std::chrono::steady_clock::now() < resizing_until_; }

std::optional<std::chrono::steady_clock::time_point> InlineTerminal::settles_at() const {
  if (!size_changed_) return std::nullopt;
  return resizing_until_;
}

void InlineTerminal::note_cursor(Position cursor) {
  // Without autowrap a symbol in the last column leaves the cursor on it.
  if (cursor.x != escapes::kUnknownColumn && cursor.x >= last_known_screen_size_.width) {
    cursor.x = saturating_sub(last_known_screen_size_.width, 1);
  }
  last_known_cursor_pos_ = cursor;
}

std::uint16_t InlineTerminal::height_for(std::uint16_t requested) const {
  const std::uint16_t rows = last_known_screen_size_.height;
  return std::min({requested, viewport_height_limit(rows), rows});
}

namespace {

// The rows a line takes at the least on a screen as wide as a rebuild allows for, its bytes
// counted as its columns.
std::size_t kept_rows(const StyledLine& line) {
  std::size_t bytes = 0;
  for (const auto& span : line.spans) bytes += span.content.size();
  return std::max<std::size_t>(1, (bytes + InlineTerminal::kWidestRebuild - 1) / InlineTerminal::kWidestRebuild);
}

}  // namespace

void InlineTerminal::remember(HistoryEntry entry) {
  for (const StyledLine& line : entry.rows) entry.kept_rows += kept_rows(line);
  history_rows_ += entry.kept_rows;
  history_.push_back(std::move(entry));
  // What comes after the first entry fills a rebuild by itself: the first is not needed.
  while (history_rows_ - history_.front().kept_rows >= kRebuildRows) {
    history_rows_ -= history_.front().kept_rows;
    history_.pop_front();
  }
  auto& front = history_.front();
  if (front.layout) return;
  std::size_t dropped = 0;
  while (dropped + 1 < front.rows.size()) {
    const std::size_t rows = kept_rows(front.rows[dropped]);
    if (history_rows_ - rows < kRebuildRows) break;
    history_rows_ -= rows;
    front.kept_rows -= rows;
    ++dropped;
  }
  front.rows.erase(front.rows.begin(), front.rows.begin() + static_cast<std::ptrdiff_t>(dropped));
}

void InlineTerminal::append_park(std::string& out) {
  if (!hidden_cursor_) out += escapes::kHideCursor;
  escapes::move_relative(out, {escapes::kUnknownColumn, last_known_cursor_pos_.y}, {0, viewport_area_.y});
  hidden_cursor_ = true;
  last_known_cursor_pos_ = {0, viewport_area_.y};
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
  }
  if (frame_cursor_) {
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
  append_fit(out);
  append_redraw(out);
}

std::uint16_t InlineTerminal::viewport_height_limit(std::uint16_t screen_rows) {
  return screen_rows / 2 >= 5 ? static_cast<std::uint16_t>(screen_rows / 2) : std::uint16_t{4};
}

InlineTerminal::Result InlineTerminal::clear_viewport() {
  if (viewport_area_.width == 0 || viewport_area_.height == 0) return {};
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  buffers_[1 - current_].reset();
  // The settling frame erases and draws the viewport wherever it then stands.
  if (*pending) return {};
  std::string out;
  append_park(out);
  out += escapes::kEraseBelow;
  return send(out);
}

InlineTerminal::Result InlineTerminal::wipe_screen() {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  // The viewport goes first: terminals that keep an erased screen in their scrollback (tmux among
  // them) would keep the input box, a popup or a picker there, right above the new banner. While
  // a resize settles, the rebuild that follows starts at this wipe instead.
  if (!*pending) {
    if (auto cleared = clear_viewport(); !cleared) return cleared;
  }
  last_known_screen_size_ = reported_size_;
  std::string out;
  escapes::move_cursor(out, {0, 0});
  out += escapes::kEraseBelow;
  last_known_cursor_pos_ = {0, 0};
  buffers_[0].reset();
  buffers_[1].reset();
  resize_buffers(Rect{0, 0, reported_size_.width, 0});
  history_.clear();
  history_rows_ = 0;
  deferred_.clear();
  open_line_.reset();
  return send(out);
}

InlineTerminal::Result InlineTerminal::set_viewport_height(std::uint16_t requested) {
  requested_height_ = requested;
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return {};
  const std::uint16_t height = height_for(requested);
  if (height == viewport_area_.height && last_known_screen_size_.width == viewport_area_.width &&
      viewport_area_.y + height <= last_known_screen_size_.height) {
    return {};
  }
  std::string out;
  append_park(out);
  // Cells of the old area are dropped before anything is sent: a failed write ends the session.
  resize_buffers({viewport_area_.x, viewport_area_.y, last_known_screen_size_.width, height});
  append_fit(out);
  out += escapes::kEraseBelow;
  buffers_[1 - current_].reset();
  // Erased with the rest, the cursor shows again with the next frame: put back where the last
  // frame had it, it could lie below the new height, where moving to it scrolls the screen.
  frame_cursor_.reset();
  return send(out);
}

namespace {

// Rows a line of `width` columns takes once the terminal has wrapped it.
int rows_taken_by(std::size_t width, std::uint16_t columns) {
  if (columns == 0 || width <= columns) return 1;
  return static_cast<int>((width + columns - 1) / columns);
}

int rows_taken_by(const StyledLine& line, std::uint16_t columns) {
  std::size_t width = 0;
  const platform::text::SanitizeOptions one_row{.line_break_replacement = " "};
  for (const auto& span : line.spans) {
    width += platform::text::display_width(platform::text::sanitize_for_terminal(span.content, one_row));
  }
  return rows_taken_by(width, columns);
}

// About what the lines take written out, so that a long answer's text is not copied into a
// buffer twice the size at each doubling.
std::size_t written_size_hint(const std::vector<StyledLine>& lines) {
  constexpr std::size_t kPerSpan = 24;
  constexpr std::size_t kPerLine = 48;
  std::size_t size = 0;
  for (const auto& line : lines) {
    size += kPerLine;
    for (const auto& span : line.spans) size += span.content.size() + kPerSpan;
  }
  return size;
}

}  // namespace

namespace {

const StyledLine& line_of(const StyledLine& line) { return line; }
const StyledLine& line_of(const StyledLine* line) { return *line; }

// The line's last character as a span of its own, if it is printable ASCII.
std::optional<StyledSpan> last_ascii_cell(const StyledLine& line) {
  for (auto span = line.spans.rbegin(); span != line.spans.rend(); ++span) {
    if (span->content.empty()) continue;
    const std::string_view last = std::string_view(span->content).substr(span->content.size() - 1);
    if (!is_printable_ascii(last)) return std::nullopt;
    return StyledSpan{std::string(last), line.effective_style(*span)};
  }
  return std::nullopt;
}

}  // namespace

template <class Lines>
int InlineTerminal::append_joined(std::string& out, const Lines& lines, std::optional<std::size_t> carried,
                                  const HistorySpill* spill) {
  const std::uint16_t width = last_known_screen_size_.width;
  int rows = 0;
  std::size_t line_columns = carried.value_or(0);
  int rows_there = carried ? rows_taken_by(*carried, width) : 0;
  for (auto at = std::begin(lines); at != std::end(lines); ++at) {
    const StyledLine& line = line_of(*at);
    if (spill != nullptr && out.size() >= kHistoryPieceBytes) (*spill)(out);
    line_columns += append_history_line(out, line, spill);
    const auto next = std::next(at);
    if (line.open && next != std::end(lines) && line_of(*next).continuation) continue;
    out += "\r\n";
    rows += rows_taken_by(line_columns, width) - rows_there;
    if (line.open && next == std::end(lines)) {
      open_line_ = OpenLine{line_columns, last_ascii_cell(line)};
    }
    line_columns = 0;
    rows_there = 0;
  }
  return rows;
}

int InlineTerminal::append_lines(std::string& out, const std::vector<StyledLine>& lines, const HistorySpill* spill) {
  const std::size_t hint = written_size_hint(lines);
  platform::text::reserve_large(out, out.size() + (spill != nullptr ? std::min(hint, 2 * kHistoryPieceBytes) : hint));
  const std::optional<OpenLine> open = std::exchange(open_line_, std::nullopt);
  const std::uint16_t width = last_known_screen_size_.width;
  std::optional<std::size_t> carried;
  if (open && !lines.empty() && lines.front().continuation && viewport_area_.y > 0 && width > 0) {
    carried = open->columns;
    // Back onto the open line's last row, after its text. A row it filled has its last character
    // written again, so that the terminal wraps into the next row as within one line.
    const bool filled = open->columns > 0 && open->columns % width == 0;
    const auto row = static_cast<std::uint16_t>(viewport_area_.y - 1);
    if (!filled) {
      escapes::move_relative(out, last_known_cursor_pos_, {static_cast<std::uint16_t>(open->columns % width), row});
    } else if (open->last_cell) {
      escapes::move_relative(out, last_known_cursor_pos_, {static_cast<std::uint16_t>(width - 1), row});
      append_history_line(out, StyledLine({*open->last_cell}));
    }
  }
  return append_joined(out, lines, carried, spill);
}

InlineTerminal::Result InlineTerminal::insert_history_lines(std::vector<StyledLine> lines) {
  if (lines.empty()) return {};
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  return insert({std::move(lines), {}, 0}, *pending);
}

InlineTerminal::Result InlineTerminal::insert_laid_out(LayoutRows layout) {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  std::vector<StyledLine> lines = layout(reported_size_.width);
  if (lines.empty()) return {};
  return insert({std::move(lines), std::move(layout), 0}, *pending);
}

InlineTerminal::Result InlineTerminal::insert(HistoryEntry entry, bool layout_pending) {
  if (layout_pending) {
    deferred_.insert(deferred_.end(), entry.rows.begin(), entry.rows.end());
    remember(std::move(entry));
    return {};
  }
  std::string out;
  append_park(out);
  out += escapes::kEraseBelow;
  // A long answer goes out while it is being written, a piece at a time, the pieces in the order
  // of the one update they make.
  bool spilled = false;
  Result sent;
  const HistorySpill spill = [&](std::string& pending) {
    if (sent) {
      sent = spilled ? backend_->write(pending) : backend_->write_joined(escapes::kBeginSynchronized, pending, {});
    }
    spilled = true;
    pending.clear();
  };
  const int rows_written = append_lines(out, entry.rows, &spill);
  append_viewport_below(out, rows_written);
  remember(std::move(entry));
  if (!spilled) return send(out);
  if (!sent) return sent;
  return backend_->write_joined({}, out, escapes::kEndSynchronized);
}

InlineTerminal::Result InlineTerminal::insert_before(std::uint16_t height, const RenderRows& render) {
  Buffer scratch(Rect{0, 0, viewport_area_.width, height});
  render(scratch);
  if (auto pending = layout_pending(); !pending) return std::unexpected(pending.error());
  std::string out;
  append_park(out);
  out += escapes::kEraseBelow;
  // The rows are transcript: a row as wide as the screen wraps where the terminal wraps it.
  escapes::CellWriter writer(out, Position{0, 0});
  for (const auto& change : diff_buffers(Buffer(scratch.area()), scratch)) writer.write(change.position, *change.cell);
  writer.finish();
  escapes::move_relative(out, writer.cursor(), {0, height});
  open_line_.reset();
  append_viewport_below(out, height);
  return send(out);
}

std::optional<int> InlineTerminal::located_top() {
  if (!cursor_answers_) return std::nullopt;
  auto seen = backend_->locate("");
  if (!seen || !plausible(*seen, reported_size_)) {
    // A late answer would be taken for the next question's.
    if (!seen && seen.error().error_number() == ETIMEDOUT) cursor_answers_ = false;
    return std::nullopt;
  }
  // Nothing was written since the last update, so the cursor is as far below the viewport's top
  // as it was left; a top above the screen means rows of the viewport went into the scrollback.
  const int top = seen->cursor.y - (last_known_cursor_pos_.y - viewport_area_.y);
  if (top < 0) return std::nullopt;
  return std::min(top, std::max(reported_size_.height - 1, 0));
}

int InlineTerminal::append_rebuild(std::string& out) {
  out += escapes::kHome;
  out += escapes::kEraseScreen;
  out += escapes::kEraseScrollback;
  const std::uint16_t columns = last_known_screen_size_.width;
  // Laid out again for the new width where the entry can be; the last rows are counted from the end.
  std::deque<std::vector<StyledLine>> laid_out;
  std::vector<const StyledLine*> lines;
  std::size_t rows = 0;
  for (auto entry = history_.rbegin(); entry != history_.rend() && rows < kRebuildRows; ++entry) {
    const std::vector<StyledLine>* source = &entry->rows;
    if (entry->layout) source = &laid_out.emplace_back(entry->layout(columns));
    for (auto line = source->rbegin(); line != source->rend() && rows < kRebuildRows; ++line) {
      lines.push_back(&*line);
      rows += static_cast<std::size_t>(rows_taken_by(*line, columns));
    }
  }
  std::reverse(lines.begin(), lines.end());
  open_line_.reset();
  const int written = append_joined(out, lines, std::nullopt, nullptr);
  last_known_cursor_pos_ = {0, 0};
  viewport_area_.y = 0;
  return written;
}

void InlineTerminal::append_settled_layout(std::string& out) {
  size_changed_ = false;
  last_known_screen_size_ = reported_size_;
  const std::optional<int> top = width_changed_ ? std::nullopt : located_top();
  width_changed_ = false;
  if (!hidden_cursor_) out += escapes::kHideCursor;
  hidden_cursor_ = true;
  int rows_written = 0;
  if (top) {
    const Position corner{0, static_cast<std::uint16_t>(*top)};
    escapes::move_cursor(out, corner);
    out += escapes::kEraseBelow;
    last_known_cursor_pos_ = corner;
    viewport_area_.y = corner.y;
    rows_written = append_lines(out, deferred_);
  } else {
    rows_written = append_rebuild(out);
  }
  deferred_.clear();
  const int rows = last_known_screen_size_.height;
  const auto below = static_cast<std::uint16_t>(std::clamp(viewport_area_.y + rows_written, 0, std::max(rows - 1, 0)));
  last_known_cursor_pos_ = {0, below};
  resize_buffers({0, below, last_known_screen_size_.width, height_for(requested_height_)});
  buffers_[0].reset();
  buffers_[1].reset();
  frame_cursor_.reset();
}

InlineTerminal::Result InlineTerminal::settle_now() {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return {};
  std::string out;
  append_settled_layout(out);
  return send(out);
}

InlineTerminal::Result InlineTerminal::draw_frame(const RenderFrame& render) {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  std::string out;
  if (*pending) {
    if (resizing()) return {};
    append_settled_layout(out);
  }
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
  if (frame.cursor) {
    escapes::move_relative(out, cursor, *frame.cursor);
    out += escapes::kShowCursor;
    cursor = *frame.cursor;
  }
  if (auto sent = send(out); !sent) return sent;

  note_cursor(cursor);
  hidden_cursor_ = !frame.cursor.has_value();
  frame_cursor_.reset();
  if (frame.cursor) {
    frame_cursor_ = Position{frame.cursor->x, saturating_sub(frame.cursor->y, viewport_area_.y)};
  }
  buffers_[1 - current_].reset();
  current_ = 1 - current_;
  return {};
}

}  // namespace zarn::platform::terminal
