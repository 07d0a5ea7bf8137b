#include "platform/terminal/cell_buffer.hpp"

#include <algorithm>

#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::platform::terminal {

namespace {

std::uint16_t saturating_add(std::uint16_t a, std::uint16_t b) {
  const unsigned sum = unsigned{a} + b;
  return static_cast<std::uint16_t>(std::min(sum, 65535u));
}

bool is_plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

}  // namespace

std::string clean_symbol(std::string_view symbol) {
  if (!symbol.empty() && is_plain_ascii(symbol)) return std::string(symbol);
  std::string clean = platform::text::sanitize_for_single_line(symbol, " ");
  std::replace(clean.begin(), clean.end(), '\t', ' ');
  // The terminal draws a lone combining mark or zero-width character over the cell before and
  // does not advance, so this cell would keep what it showed.
  if (platform::text::display_width(clean) == 0) return std::string(1, ' ');
  return clean;
}

std::uint16_t Rect::right() const { return saturating_add(x, width); }
std::uint16_t Rect::bottom() const { return saturating_add(y, height); }

void Cell::apply(const TextStyle& style) {
  if (style.fg) fg = *style.fg;
  if (style.bg) bg = *style.bg;
  if (style.underline_color) underline_color = *style.underline_color;
  modifiers = (modifiers | style.add_modifier) & ~style.sub_modifier;
}

Buffer::Buffer(Rect area) : area_(area), cells_(area.area()) {}

void Buffer::resize(Rect area) {
  cells_.resize(area.area());
  area_ = area;
}

void Buffer::reset() {
  for (auto& cell : cells_) cell.reset();
}

bool Buffer::contains(std::uint16_t x, std::uint16_t y) const {
  return x >= area_.x && x < area_.right() && y >= area_.y && y < area_.bottom();
}

Cell& Buffer::at(std::uint16_t x, std::uint16_t y) {
  return cells_[std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + (x - area_.x)];
}

const Cell& Buffer::at(std::uint16_t x, std::uint16_t y) const {
  return cells_[std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + (x - area_.x)];
}

std::string Buffer::row_text(std::uint16_t y) const {
  std::string out;
  for (std::uint16_t x = area_.x; x < area_.right(); ++x) {
    const std::string& symbol = at(x, y).symbol;
    out += symbol;
    if (platform::text::display_width(symbol) == 2) ++x;
  }
  while (out.ends_with(' ')) out.pop_back();
  return out;
}

std::uint16_t Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text,
                                 const TextStyle& style, std::size_t max_width) {
  if (!contains(x, y)) return x;
  std::string clean = platform::text::sanitize_for_single_line(text, " ");
  std::replace(clean.begin(), clean.end(), '\t', ' ');
  const std::size_t room = std::min<std::size_t>(max_width, area_.right() - x);
  std::size_t used = 0;
  for (const auto& cluster : platform::text::grapheme_clusters(clean)) {
    const std::size_t width = platform::text::cluster_width(cluster.bytes);
    if (width == 0) continue;
    if (used + width > room) break;
    const auto column = static_cast<std::uint16_t>(x + used);
    Cell& cell = at(column, y);
    cell.symbol.assign(cluster.bytes);
    cell.apply(style);
    for (std::size_t i = 1; i < width; ++i) {
      Cell& covered = at(static_cast<std::uint16_t>(column + i), y);
      covered.reset();
      covered.apply(style);
    }
    used += width;
  }
  return static_cast<std::uint16_t>(x + used);
}

std::uint16_t Buffer::set_line(std::uint16_t x, std::uint16_t y, const StyledLine& line,
                               std::size_t max_width) {
  std::uint16_t column = x;
  for (const auto& span : line.spans) {
    const std::size_t used = static_cast<std::size_t>(column - x);
    if (used >= max_width) break;
    column = set_string(column, y, span.content, line.effective_style(span), max_width - used);
  }
  return column;
}

std::size_t symbol_width(std::string_view symbol) {
  // Most cells hold one printable ASCII byte: one column, nothing to clean. The diff asks for
  // every cell of both buffers, so this is the hot path of a frame.
  if (symbol.size() == 1 && symbol[0] >= 0x20 && symbol[0] < 0x7f) return 1;
  return std::max<std::size_t>(1, platform::text::display_width(clean_symbol(symbol)));
}

namespace {

// An emoji sequence (a skin tone, a ZWJ family) that a terminal without sequence support draws
// code point by code point, wider than its cell: what it drew past the cell is the terminal's
// own, so the rest of the row must be written again whenever such a cell is written or replaced.
bool may_overflow_its_cell(std::string_view symbol) {
  if (symbol.size() <= 4) return false;  // one code point, or two short ones
  std::size_t separate = 0;
  for (const auto& cp : platform::text::code_points(symbol)) {
    separate += static_cast<std::size_t>(std::max(0, platform::text::code_point_width(cp.value)));
  }
  return separate > symbol_width(symbol);
}

// Blank cells past such a sequence are left alone: there the terminal's extra glyph is the skin
// tone the user typed, and nothing of the grid is hidden under it.
bool blank_after(const std::vector<Cell>& cells, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count && i < cells.size(); ++i) {
    if (cells[i].symbol != " " && !cells[i].symbol.empty()) return false;
  }
  return true;
}

}  // namespace

std::vector<CellChange> diff_buffers(const Buffer& shown, const Buffer& next) {
  std::vector<CellChange> changes;
  const Rect& area = next.area();
  const auto& before = shown.cells();
  const auto& after = next.cells();
  const std::size_t count = std::min(before.size(), after.size());
  std::size_t skip = 0;         // columns still under a wide symbol of `next`
  std::size_t invalidated = 0;  // columns that a wide symbol of either buffer touched
  for (std::size_t i = 0; i < count; ++i) {
    if (i % area.width == 0) skip = invalidated = 0;
    const bool same = after[i] == before[i];
    const std::size_t next_width = symbol_width(after[i].symbol);
    const std::size_t shown_width = same ? next_width : symbol_width(before[i].symbol);
    if (skip == 0 && (!same || invalidated > 0)) {
      changes.push_back({{static_cast<std::uint16_t>(area.x + i % area.width),
                          static_cast<std::uint16_t>(area.y + i / area.width)},
                         &after[i]});
      const std::size_t row_rest = area.width - i % area.width;
      if ((!same && may_overflow_its_cell(before[i].symbol)) ||
          (may_overflow_its_cell(after[i].symbol) && !blank_after(after, i + next_width, row_rest - std::min(row_rest, next_width)))) {
        invalidated = std::max(invalidated, row_rest);
      }
    }
    skip = skip > 0 ? skip - 1 : next_width - 1;
    invalidated = std::max(std::max(next_width, shown_width), invalidated) - 1;
  }
  return changes;
}

}  // namespace zarn::platform::terminal
