#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/styled_line.hpp"

namespace zarn::platform::terminal {

// Columns and rows on the screen, 0-based.
struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  bool operator==(const Position&) const = default;
};

struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  std::size_t area() const { return std::size_t{width} * height; }
  std::uint16_t right() const;   // one past the last column, saturating
  std::uint16_t bottom() const;  // one past the last row, saturating
  bool operator==(const Rect&) const = default;
};

// One screen cell: a grapheme cluster with its colours and attributes. The cells that a wide
// symbol covers after its first column stay empty and are never written.
struct Cell {
  std::string symbol = " ";
  TermColor fg = TermColor::Reset;
  TermColor bg = TermColor::Reset;
  TermColor underline_color = TermColor::Reset;
  Modifiers modifiers;

  // Colours present in `style` replace these; its modifiers are applied on top.
  void apply(const TextStyle& style);
  void reset() { *this = Cell{}; }
  bool operator==(const Cell&) const = default;
};

// A grid of cells over an area of the screen, addressed in screen coordinates.
//
//   Buffer buffer(Rect{0, 26, 80, 4});
//   buffer.set_string(2, 27, "> ", TextStyle{}.add(Modifiers::BOLD));
//   buffer.set_line(0, 26, line, 80);
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);

  const Rect& area() const { return area_; }
  const std::vector<Cell>& cells() const { return cells_; }

  // Keeps the cells that still fit by index; new cells are empty.
  void resize(Rect area);
  void reset();

  bool contains(std::uint16_t x, std::uint16_t y) const;
  // The position must lie inside the area.
  Cell& at(std::uint16_t x, std::uint16_t y);
  const Cell& at(std::uint16_t x, std::uint16_t y) const;
  // The symbols of row `y` as one text, the cells under wide symbols skipped and the trailing
  // blanks dropped: what a reader of that row sees.
  std::string row_text(std::uint16_t y) const;

  // Writes sanitised text from column `x` of row `y`, at most `max_width` columns and never past
  // the area's right edge; line breaks and tabs become blanks, zero-width clusters are dropped.
  // Returns the column after the last one written.
  std::uint16_t set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const TextStyle& style,
                           std::size_t max_width = SIZE_MAX);
  // The spans of `line`, each styled as the line with the span on top.
  std::uint16_t set_line(std::uint16_t x, std::uint16_t y, const StyledLine& line,
                         std::size_t max_width = SIZE_MAX);

 private:
  Rect area_;
  std::vector<Cell> cells_;
};

struct CellChange {
  Position position;
  const Cell* cell;
};

// The cells of `next` that differ from `shown`, in row order. Both buffers must have the same
// area. A cell under a wide symbol of `next` is left out; cells that a wide symbol of either
// buffer covered are written again, so no half of a wide character stays behind.
std::vector<CellChange> diff_buffers(const Buffer& shown, const Buffer& next);

// A symbol made safe for one cell: no controls, no line breaks; a blank when nothing that takes a
// column is left.
std::string clean_symbol(std::string_view symbol);

// Columns a symbol takes once cleaned; at least 1, as the terminal advances at least one column per cell.
std::size_t symbol_width(std::string_view symbol);

}  // namespace zarn::platform::terminal
