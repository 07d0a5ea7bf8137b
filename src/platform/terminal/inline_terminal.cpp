#include "platform/terminal/inline_terminal.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/text/display_width.hpp"
#include "platform/text/huge_page_growth.hpp"
#include "platform/text/terminal_sanitize.hpp"
#include "platform/terminal/escapes.hpp"
#include "platform/terminal/restore.hpp"
#include "platform/terminal/viewport_reflow.hpp"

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
  // The next line starts from the terminal's defaults, as this one did.
  if (attributes != Modifiers{} || fg != TermColor::Reset || bg != TermColor::Reset) out += escapes::kResetAttributes;
  return width;
}

InlineTerminal::InlineTerminal(std::unique_ptr<TerminalBackend> backend, ScreenSize size,
                               std::optional<Position> cursor, TerminalKind kind,
                               const platform::runtime::Clock& clock)
    : backend_(std::move(backend)),
      viewport_area_{0, cursor.value_or(Position{}).y, size.width, 0},
      last_known_screen_size_(size),
      last_known_cursor_pos_(cursor.value_or(Position{})),
      cursor_answers_(cursor.has_value()),
      kind_(kind),
      resize_(reflow_model(kind), size),
      clock_(&clock) {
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

std::expected<InlineTerminal, TerminalError> InlineTerminal::create(std::unique_ptr<TerminalBackend> backend,
                                                                   const platform::runtime::Clock& clock) {
  auto size = backend->screen_size();
  if (!size) return std::unexpected(size.error());
  auto look = backend->identify();
  std::optional<Position> cursor;
  TerminalKind kind = TerminalKind::Unknown;
  if (look) {
    if (look->state && plausible(*look->state, *size)) cursor = look->state->cursor;
    kind = kind_of(look->identity);
  }
  return InlineTerminal(std::move(backend), *size, cursor, kind, clock);
}

InlineTerminal::~InlineTerminal() {
  if (backend_ && hidden_cursor_) (void)backend_->write(escapes::kShowCursor);
}

// One update written in pieces while it is being made, for the lines of a long answer: the first
// piece opens the synchronized update (with `open`'s bytes) and the rest, written last, closes it.
class PiecedUpdate {
 public:
  PiecedUpdate(TerminalBackend& backend, std::function<std::string()> open)
      : backend_(backend), open_(std::move(open)) {}
  PiecedUpdate(const PiecedUpdate&) = delete;
  PiecedUpdate& operator=(const PiecedUpdate&) = delete;

  const HistorySpill* spill() const { return &spill_; }
  bool spilled() const { return spilled_; }
  InlineTerminal::Result finish(const std::string& rest) {
    if (!sent_) return sent_;
    return backend_.write_joined({}, rest, escapes::kEndSynchronized);
  }

 private:
  TerminalBackend& backend_;
  std::function<std::string()> open_;
  bool spilled_ = false;
  InlineTerminal::Result sent_;
  HistorySpill spill_ = [this](std::string& pending) {
    if (sent_) sent_ = spilled_ ? backend_.write(pending) : backend_.write_joined(open_(), pending, {});
    spilled_ = true;
    pending.clear();
  };
};

InlineTerminal::Result InlineTerminal::send(const std::string& out, PiecedUpdate* pieces) {
  if (pieces != nullptr && pieces->spilled()) {
    resize_.wrote(clock_->now_monotonic());
    auto sent = pieces->finish(out);
    commit_update();
    return sent;
  }
  return send(out);
}

InlineTerminal::Result InlineTerminal::send(const std::string& out) {
  if (out.empty()) {
    draft_.reset();
    return {};
  }
  resize_.wrote(clock_->now_monotonic());
  auto sent = backend_->write_joined(open_update(), out, escapes::kEndSynchronized);
  commit_update();
  return sent;
}

void InlineTerminal::begin_update(bool erases) {
  draft_.reset();
  // Only a terminal whose reflow is known tells where the rows left behind are.
  if (!cursor_answers_ || kind_ == TerminalKind::Unknown) return;
  draft_ = CheckedDraft{.check = std::nullopt,
                        .drawn_for = last_known_screen_size_,
                        .before = snapshot(),
                        .gap = gap_,
                        .erases = erases,
                        .continues_line = false,
                        .lines = 0,
                        .widest_line = 0,
                        .answer = std::nullopt};
}

std::string InlineTerminal::open_update() {
  // The check goes inside the synchronized update, where its moves never show.
  std::string begin(escapes::kBeginSynchronized);
  if (draft_) {
    checks_.answered(backend_->take_update_checks());
    draft_->check = backend_->append_update_check(begin);
  }
  return begin;
}

void InlineTerminal::commit_update() {
  // Kept once it has gone whole, the lines of all its pieces counted.
  if (draft_ && draft_->check) checks_.add(std::move(*draft_));
  draft_.reset();
}

SettledPlace InlineTerminal::append_left_behind_removed(std::string& out, SettledPlace place, LeftBehind behind) {
  const int first = place.top - behind.lines_below - behind.count;
  // Rows that went into the scrollback since stay there.
  const int on_screen = behind.count + std::min(first, 0);
  if (place.top < 0 || place.rows_up < 0 || on_screen <= 0) return place;
  const int from = std::max(first, 0);
  escapes::move_up(out, place.rows_up + place.top - from);
  out += '\r';
  escapes::delete_lines(out, on_screen);
  const int top = place.top - on_screen;
  escapes::move_down(out, top - from);
  return SettledPlace{0, top};
}

void InlineTerminal::resize_buffers(Rect area) {
  buffers_[0].resize(area);
  buffers_[1].resize(area);
  viewport_area_ = area;
  // A signal may end the process at any moment; its restore puts the shell's prompt below this.
  note_viewport_end(static_cast<std::uint16_t>(std::min(area.y + area.height, 65535)));
}

std::expected<bool, TerminalError> InlineTerminal::layout_pending(std::optional<ScreenSize> size) {
  if (!size) {
    auto read = backend_->screen_size();
    if (!read) return std::unexpected(read.error());
    size = *read;
  }
  if (*size != resize_.told_size()) {
    if (auto started = start_resize(*size, std::nullopt); !started) return std::unexpected(started.error());
  }
  return resize_.pending();
}

InlineTerminal::Result InlineTerminal::note_screen_size(ScreenSize size) {
  if (auto pending = layout_pending(size); !pending) return std::unexpected(pending.error());
  return {};
}

std::expected<bool, TerminalError> InlineTerminal::start_resize(ScreenSize size, std::optional<ScreenSize> stale) {
  const auto now = clock_->now_monotonic();
  const auto parking = stale ? resize_.seen_ahead(size, *stale, snapshot(), now) : resize_.told(size, snapshot(), now);
  if (!parking) return false;
  if (auto parked = park(*parking, size); !parked) return std::unexpected(parked.error());
  return true;
}

std::optional<std::chrono::steady_clock::time_point> InlineTerminal::settles_at() const { return resize_.settles_at(); }

ViewportSnapshot InlineTerminal::snapshot() const {
  const int rows = last_known_screen_size_.height;
  return ViewportSnapshot{reflow::row_extents(buffers_[1 - current_]), rest_, last_known_cursor_pos_.y, rows,
                          std::max(0, rows - viewport_area_.y - viewport_area_.height)};
}

std::uint16_t InlineTerminal::height_for(std::uint16_t requested) const {
  const std::uint16_t rows = last_known_screen_size_.height;
  return std::min({requested, viewport_height_limit(rows), rows});
}

void InlineTerminal::append_park(std::string& out) {
  if (!hidden_cursor_) out += escapes::kHideCursor;
  rest_ = {};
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

Position InlineTerminal::append_cells(std::string& out, const Buffer& shown, const Buffer& next, Position cursor) {
  const auto changes = diff_buffers(shown, next);
  const std::vector<std::uint16_t> old_ends = reflow::row_extents(shown);
  const std::vector<std::uint16_t> new_ends = reflow::row_extents(next);
  const Rect& area = next.area();
  bool writing = false;
  escapes::CellWriter writer(out, cursor, down_moves());
  auto change = changes.begin();
  for (std::uint16_t row = 0; row < area.height; ++row) {
    const auto y = static_cast<std::uint16_t>(area.y + row);
    const std::uint16_t end = row < new_ends.size() ? new_ends[row] : 0;
    for (; change != changes.end() && change->position.y == y; ++change) {
      if (change->position.x - area.x >= end) continue;
      if (!writing) out += escapes::kAutowrapOff;
      writing = true;
      writer.write(change->position, *change->cell);
    }
    if (row < old_ends.size() && old_ends[row] > end) writer.erase_row_from({static_cast<std::uint16_t>(area.x + end), y});
  }
  writer.finish();
  if (writing) out += escapes::kAutowrapOn;
  return writer.cursor();
}

void InlineTerminal::append_rest(std::string& out, Position cursor, std::optional<Position> frame_cursor) {
  if (frame_cursor) {
    const Position shown{frame_cursor->x, static_cast<std::uint16_t>(viewport_area_.y + frame_cursor->y)};
    escapes::move_relative(out, cursor, shown, down_moves());
    if (hidden_cursor_) out += escapes::kShowCursor;
    hidden_cursor_ = false;
    last_known_cursor_pos_ = shown;
    rest_ = *frame_cursor;
    return;
  }
  const auto last = static_cast<std::uint16_t>(viewport_area_.height > 0 ? viewport_area_.height - 1 : 0);
  const Position parked{0, static_cast<std::uint16_t>(viewport_area_.y + last)};
  if (!hidden_cursor_) out += escapes::kHideCursor;
  escapes::move_relative(out, cursor, parked, down_moves());
  hidden_cursor_ = true;
  last_known_cursor_pos_ = parked;
  rest_ = {0, last};
}

void InlineTerminal::append_redraw(std::string& out) {
  const Buffer& shown = buffers_[1 - current_];
  const Position cursor = append_cells(out, Buffer(shown.area()), shown, last_known_cursor_pos_);
  append_rest(out, cursor, frame_cursor_);
}

void InlineTerminal::append_viewport_below(std::string& out, int rows_written) {
  const int rows = last_known_screen_size_.height;
  const int written_to = viewport_area_.y - gap_ + rows_written;
  gap_ = std::max(0, viewport_area_.y - written_to);
  const int below = std::max<int>(viewport_area_.y, written_to);
  const auto top = static_cast<std::uint16_t>(std::clamp(below, 0, std::max(rows - 1, 0)));
  escapes::move_relative(out, {0, static_cast<std::uint16_t>(std::clamp(written_to, 0, std::max(rows - 1, 0)))}, {0, top});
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
  begin_update(true);
  std::string out;
  append_park(out);
  out += escapes::kEraseBelow;
  return send(out);
}

void InlineTerminal::append_erase_viewport(std::string& out) {
  // Row by row: an erase of the whole screen would have tmux keep the input box, a popup or a
  // picker in its scrollback, right above the new banner.
  append_park(out);
  for (std::uint16_t row = 0; row < viewport_area_.height; ++row) {
    if (row > 0) escapes::move_relative(out, {0, static_cast<std::uint16_t>(viewport_area_.y + row - 1)},
                                        {0, static_cast<std::uint16_t>(viewport_area_.y + row)});
    out += escapes::kEraseWholeLine;
  }
}

InlineTerminal::Result InlineTerminal::erase_again_if_reflowed(std::string& out, const ViewportSnapshot& drawn) {
  if (!cursor_answers_) return {};
  if (auto sent = send(out); !sent) return sent;
  out.clear();
  const auto seen = ask_where();
  if (!seen || seen->size == last_known_screen_size_) return {};
  // No park on such a terminal: its cursor keeps its cell.
  (void)resize_.seen_ahead(seen->size, last_known_screen_size_, drawn, clock_->now_monotonic());
  // The erase went from where the reflow had moved the cursor, up to the viewport's top as drawn
  // and down its rows: where the cursor stood when the screen reflowed, for the reflow's model.
  const int erased_rows = std::max<int>(viewport_area_.height, 1) - 1;
  const int reflowed_row = seen->cursor.y - erased_rows + drawn.cursor.y;
  ScreenState at_reflow = *seen;
  at_reflow.cursor = {drawn.cursor.x, static_cast<std::uint16_t>(std::max(reflowed_row, 0))};
  const auto place = resize_.settle(at_reflow, drawn.cursor_row, clock_->now_monotonic(), true);
  if (!place) return {};
  // From where the cursor is now, up to the reflowed viewport's top, and its rows erased again.
  last_known_cursor_pos_ = seen->cursor;
  append_settled_layout(out, SettledPlace{seen->cursor.y - place->top, place->top});
  append_erase_viewport(out);
  return {};
}

InlineTerminal::Result InlineTerminal::wipe_screen() {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  std::string out;
  // The wipe erases the viewport's rows where they stand: the terminal is asked first whether it
  // reflowed for a size the system has not told of yet (tmux tells late; any window can be
  // dragged the moment before), which would have it erase the wrong rows above the new banner.
  std::optional<ScreenState> seen;
  if (!*pending) {
    auto caught_up = catch_up_with_the_terminal(seen);
    if (!caught_up) return std::unexpected(caught_up.error());
    pending = *caught_up;
  }
  // A resize under way is settled first, so that the viewport's rows are known and the lines
  // held for it are written before the screen goes.
  if (*pending) {
    if (const auto place = settled_place(true, seen)) append_settled_layout(out, *place);
  }
  const ViewportSnapshot drawn = snapshot();
  append_erase_viewport(out);
  if (!*pending && resize_.model().tells_size_late) {
    if (auto checked = erase_again_if_reflowed(out, drawn); !checked) return checked;
  }
  // What the screen shows above it goes into the scrollback, as line feeds on the bottom row push
  // it there in every terminal; the blank rows of a gap stay behind and are written over.
  const int rows = last_known_screen_size_.height;
  const int shown = std::max(0, viewport_area_.y - gap_);
  if (shown > 0 && rows > 0) {
    const auto at = Position{0, static_cast<std::uint16_t>(viewport_area_.y + std::max<int>(viewport_area_.height, 1) - 1)};
    escapes::move_relative(out, at, {0, static_cast<std::uint16_t>(rows - 1)});
    out.append(static_cast<std::size_t>(shown), '\n');
  }
  escapes::move_cursor(out, {0, 0});
  last_known_cursor_pos_ = {0, 0};
  buffers_[0].reset();
  buffers_[1].reset();
  resize_buffers(Rect{0, 0, last_known_screen_size_.width, 0});
  open_line_.reset();
  gap_ = 0;
  rest_ = {};
  // What the checks were to tell of is gone with the screen.
  checks_.clear();
  backend_->forget_update_checks();
  return send(out);
}

InlineTerminal::Result InlineTerminal::set_viewport_height(std::uint16_t requested, std::optional<ScreenSize> size) {
  requested_height_ = requested;
  auto pending = layout_pending(size);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) return {};
  const std::uint16_t height = height_for(requested);
  if (height == viewport_area_.height && last_known_screen_size_.width == viewport_area_.width &&
      viewport_area_.y + height <= last_known_screen_size_.height) {
    return {};
  }
  begin_update(true);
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
    if (draft_) {
      ++draft_->lines;
      draft_->widest_line = std::max(draft_->widest_line, line_columns);
    }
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
  platform::text::reserve_on_huge_pages(
      out, out.size() + (spill != nullptr ? std::min(hint, 2 * kHistoryPieceBytes) : hint));
  const std::optional<OpenLine> open = std::exchange(open_line_, std::nullopt);
  const std::uint16_t width = last_known_screen_size_.width;
  std::optional<std::size_t> carried;
  if (open && !lines.empty() && lines.front().continuation && viewport_area_.y > 0 && width > 0) {
    carried = open->columns;
    if (draft_) draft_->continues_line = true;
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
  return insert(std::move(lines), *pending);
}

InlineTerminal::Result InlineTerminal::insert_before(LayoutRows layout) {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  std::vector<StyledLine> lines = layout(resize_.told_size().width);
  if (lines.empty()) return {};
  return insert(std::move(lines), *pending);
}

InlineTerminal::Result InlineTerminal::insert(std::vector<StyledLine> rows, bool layout_pending) {
  if (layout_pending) {
    if (deferred_.empty()) {
      deferred_ = std::move(rows);
    } else {
      deferred_.insert(deferred_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return {};
  }
  begin_update(true);
  std::string out;
  append_park(out);
  append_to_transcript_end(out);
  out += escapes::kEraseBelow;
  // A long answer goes out while it is being written, a piece at a time, the pieces in the order
  // of the one update they make.
  PiecedUpdate pieces(*backend_, [this] { return open_update(); });
  const int rows_written = append_lines(out, rows, pieces.spill());
  append_viewport_below(out, rows_written);
  return send(out, &pieces);
}

InlineTerminal::Result InlineTerminal::park(ResizeMachine::Park parking, ScreenSize size) {
  std::string out;
  if (!hidden_cursor_) out += escapes::kHideCursor;
  hidden_cursor_ = true;
  // Through the reflowed rows by cursor moves alone: they may continue wrapped lines.
  escapes::move_up(out, -parking.rows_down);
  escapes::move_down(out, parking.rows_down);
  out += '\r';
  const int row = last_known_cursor_pos_.y + parking.rows_down;
  last_known_cursor_pos_ = {0, static_cast<std::uint16_t>(std::clamp(row, 0, std::max(size.height - 1, 0)))};
  rest_ = {0, static_cast<std::uint16_t>(viewport_area_.height > 0 ? viewport_area_.height - 1 : 0)};
  return backend_->write(out);
}

std::optional<ScreenState> InlineTerminal::ask_where() {
  if (!cursor_answers_) return std::nullopt;
  // A late answer is told apart from the next question's by the backend; one that did not come
  // in time leaves the place to the reflow model.
  auto seen = backend_->locate("");
  if (!seen || seen->cursor.y >= seen->size.height || seen->cursor.x >= seen->size.width) return std::nullopt;
  return *seen;
}

std::expected<bool, TerminalError> InlineTerminal::catch_up_with_the_terminal(std::optional<ScreenState>& seen) {
  seen = ask_where();
  if (!seen || seen->size == last_known_screen_size_) return false;
  auto parked = start_resize(seen->size, last_known_screen_size_);
  if (!parked) return std::unexpected(parked.error());
  // The cursor moved after the answer: the settle asks again.
  if (*parked) seen.reset();
  return resize_.pending();
}

std::optional<SettledPlace> InlineTerminal::settled_place(bool final, std::optional<ScreenState> seen) {
  if (!seen) seen = ask_where();
  std::optional<bool> continued;
  if (const auto rows_up = seen ? resize_.wrap_check(*seen) : std::nullopt) continued = row_continues(*rows_up, *seen);
  // The answer came after every check before it.
  checks_.answered(backend_->take_update_checks());
  const auto reached = checks_.reached_after_reflow(resize_.told_size());
  return resize_.settle(seen, last_known_cursor_pos_.y, clock_->now_monotonic(), final, continued, reached);
}

std::optional<bool> InlineTerminal::row_continues(int rows_up, const ScreenState& at) {
  const int row = at.cursor.y - rows_up;
  std::string probe;
  escapes::move_up(probe, rows_up);
  probe += '\r';
  probe += escapes::kReverseWrapOn;
  probe += '\b';
  if (!backend_->write(probe)) return std::nullopt;
  std::string back(escapes::kReverseWrapOff);
  // Back by the screen's own rows: the row the backspace went to is not known without the answer.
  escapes::move_cursor(back, at.cursor);
  const auto seen = backend_->locate(back);
  if (!seen) return std::nullopt;
  return seen->cursor.y + 1 == row;
}

void InlineTerminal::append_settled_layout(std::string& out, SettledPlace place, const HistorySpill* spill) {
  last_known_screen_size_ = resize_.told_size();
  if (!hidden_cursor_) out += escapes::kHideCursor;
  hidden_cursor_ = true;
  // The settle's question was answered after every check before it.
  checks_.answered(backend_->take_update_checks());
  if (const auto behind = checks_.left_behind(resize_, last_known_screen_size_)) {
    place = append_left_behind_removed(out, place, *behind);
  }
  checks_.clear();
  backend_->forget_update_checks();
  draft_.reset();
  const std::uint16_t columns = last_known_screen_size_.width;
  // A top above the screen's means the viewport's first rows went into the scrollback with the
  // reflow; moving up stops at the screen's top, where the rest of them begins.
  const int top = std::clamp(place.top, 0, std::max(last_known_screen_size_.height - 1, 0));
  escapes::move_up(out, place.rows_up);
  out += '\r';
  out += escapes::kEraseBelow;
  last_known_cursor_pos_ = {0, static_cast<std::uint16_t>(top)};
  rest_ = {};
  // Blank rows keep their place through a reflow, unless they left the screen's top.
  gap_ = std::min(gap_, top);
  // The open line was reflowed or lies above a gap: what continues it starts a row of its own.
  open_line_.reset();
  frame_cursor_.reset();
  buffers_[0].reset();
  buffers_[1].reset();
  resize_buffers({0, static_cast<std::uint16_t>(top), columns, height_for(requested_height_)});
  if (!deferred_.empty()) {
    const std::vector<StyledLine> waiting = std::exchange(deferred_, {});
    append_to_transcript_end(out);
    append_viewport_below(out, append_lines(out, waiting, spill));
  }
  append_clear_of_the_top(out);
}

void InlineTerminal::append_to_transcript_end(std::string& out) {
  if (gap_ == 0) return;
  const Position end{0, static_cast<std::uint16_t>(std::max(viewport_area_.y - gap_, 0))};
  escapes::move_relative(out, last_known_cursor_pos_, end);
  last_known_cursor_pos_ = end;
}

void InlineTerminal::append_clear_of_the_top(std::string& out) {
  const int rows = last_known_screen_size_.height;
  const int height = viewport_area_.height;
  const int top = viewport_area_.y;
  // Narrowing the screen again grows the viewport's wide rows, and a terminal holding its bottom
  // pushes as many rows out at the top: standing fewer rows below the top than it has, the
  // viewport would lose its own rows to the scrollback. The bottom of the screen keeps it clear.
  // Only where the viewport's place is known: moving by a guess could scroll the screen.
  if (!cursor_answers_ || top >= height || rows - height < height || top + height >= rows) return;
  const auto lower = static_cast<std::uint16_t>(rows - height);
  escapes::move_relative(out, last_known_cursor_pos_, {0, lower});
  last_known_cursor_pos_ = {0, lower};
  gap_ += lower - top;
  open_line_.reset();
  rest_ = {};
  resize_buffers({viewport_area_.x, lower, viewport_area_.width, viewport_area_.height});
}

InlineTerminal::Result InlineTerminal::settle_now() {
  auto pending = layout_pending();
  if (!pending) return std::unexpected(pending.error());
  if (!*pending) return {};
  // At the end there is no waiting for the terminal: its answer is taken as it is.
  const auto place = settled_place(true);
  if (!place) return {};
  std::string out;
  append_settled_layout(out, *place);
  return send(out);
}

InlineTerminal::Result InlineTerminal::draw_frame(const RenderFrame& render, std::optional<ScreenSize> size) {
  auto pending = layout_pending(size);
  if (!pending) return std::unexpected(pending.error());
  std::string out;
  // The lines held back while the size settled go out in pieces, as they would have.
  PiecedUpdate pieces(*backend_, [this] { return open_update(); });
  if (*pending) {
    if (!resize_.due(clock_->now_monotonic())) return {};
    const auto place = settled_place(false);
    if (!place) return {};
    append_settled_layout(out, *place, pieces.spill());
  } else {
    begin_update(false);
  }
  append_fit(out);

  Buffer& next = buffers_[current_];
  Frame frame{viewport_area_, next, std::nullopt};
  render(frame);

  std::optional<Position> cursor;
  if (frame.cursor) cursor = Position{frame.cursor->x, saturating_sub(frame.cursor->y, viewport_area_.y)};
  std::string cells;
  const Position written = append_cells(cells, buffers_[1 - current_], next, last_known_cursor_pos_);
  // Cells are written with the cursor hidden; it shows again on the frame's cursor.
  if (!cells.empty() && !hidden_cursor_) {
    out += escapes::kHideCursor;
    hidden_cursor_ = true;
  }
  out += cells;
  append_rest(out, written, cursor);
  if (auto sent = send(out, &pieces); !sent) return sent;

  frame_cursor_ = cursor;
  buffers_[1 - current_].reset();
  current_ = 1 - current_;
  return {};
}

}  // namespace zarn::platform::terminal
