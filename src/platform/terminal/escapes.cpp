/*
 * Appends terminal control sequences to a string the caller owns; nothing here writes to the
 * terminal itself. The small helpers build cursor moves and SGR parameters, and CellWriter
 * combines them for each cell: a move if one is needed, the style difference, then the cleaned
 * symbol. It relies on next_ and style_ matching the terminal, so other output must not move the
 * cursor or change the style between its writes. After the last cell, finish() has to run to bring
 * the default style back.
 */
#include "platform/terminal/escapes.hpp"

#include <algorithm>
#include <string_view>

#include "platform/text/display_width.hpp"
#include "platform/text/terminal_sanitize.hpp"

namespace zarn::platform::terminal::escapes {

namespace {

void append_number(std::string& out, unsigned value) { out += std::to_string(value); }

// `base` is 38, 48 or 58.
void append_color(std::string& out, TermColor color, unsigned base, unsigned reset) {
  using Kind = TermColor::Kind;
  switch (color.kind()) {
    case Kind::Reset:
      append_number(out, reset);
      return;
    case Kind::Rgb:
      append_number(out, base);
      out += ";2;";
      append_number(out, color.red());
      out += ';';
      append_number(out, color.green());
      out += ';';
      append_number(out, color.blue());
      return;
    case Kind::Indexed:
      append_number(out, base);
      out += ";5;";
      append_number(out, color.index());
      return;
    default:
      // Black is 0 and the named colours follow in palette order.
      append_number(out, base);
      out += ";5;";
      // Relies on the named kinds being consecutive from Black: the one right after it gives 1, so
      // a foreground becomes "38;5;1".
      append_number(out, static_cast<unsigned>(color.kind()) - static_cast<unsigned>(Kind::Black));
      return;
  }
}

struct ModifierCodes {
  Modifiers bit;
  unsigned on;
  unsigned off;
};

constexpr ModifierCodes kModifierCodes[] = {
    {Modifiers::BOLD, 1, 22},        {Modifiers::DIM, 2, 22},         {Modifiers::ITALIC, 3, 23},
    {Modifiers::UNDERLINED, 4, 24},  {Modifiers::SLOW_BLINK, 5, 25},  {Modifiers::RAPID_BLINK, 6, 25},
    {Modifiers::REVERSED, 7, 27},    {Modifiers::HIDDEN, 8, 28},      {Modifiers::CROSSED_OUT, 9, 29},
};

// A control sequence of one number: CSI n A moves up n rows, CSI n G to column n.
void append_csi(std::string& out, unsigned number, char final) {
  out += "\x1b[";
  append_number(out, number);
  out += final;
}

}  // namespace

void move_cursor(std::string& out, Position position) {
  out += "\x1b[";
  // Positions count from 0 and CSI H from 1, row first: x 4, y 2 becomes "ESC[3;5H".
  append_number(out, unsigned{position.y} + 1);
  out += ';';
  append_number(out, unsigned{position.x} + 1);
  out += 'H';
}

namespace {

void move_to_column(std::string& out, std::uint16_t column) {
  if (column == 0) {
    out += '\r';
    return;
  }
  append_csi(out, unsigned{column} + 1, 'G');
}

}  // namespace

void move_relative(std::string& out, Position from, Position to, DownMoves down) {
  if (from == to) return;
  if (to.y < from.y) {
    append_csi(out, unsigned{from.y} - to.y, 'A');
  } else if (down == DownMoves::WithinScreen) {
    // On the same row the difference is 0 and neither branch writes anything, which leaves only
    // the column move.
    move_down(out, to.y - from.y);
  } else {
    out.append(std::size_t{to.y} - from.y, '\n');
  }
  // The column is set last and absolutely, so it does not matter whether a line feed also returned
  // the cursor to column 0.
  move_to_column(out, to.x);
}

void move_up(std::string& out, int rows) {
  // The guard is needed because terminals read a count of 0 as 1, and a negative count would
  // become a huge unsigned number.
  if (rows > 0) append_csi(out, static_cast<unsigned>(rows), 'A');
}

void move_down(std::string& out, int rows) {
  if (rows > 0) append_csi(out, static_cast<unsigned>(rows), 'B');
}

void delete_lines(std::string& out, int rows) {
  if (rows > 0) append_csi(out, static_cast<unsigned>(rows), 'M');
}

void append_foreground(std::string& out, TermColor color) { append_color(out, color, 38, 39); }
void append_background(std::string& out, TermColor color) { append_color(out, color, 48, 49); }
void append_underline_color(std::string& out, TermColor color) { append_color(out, color, 58, 59); }

void CellWriter::write(Position position, const Cell& cell) {
  // Relative mode never looks at has_position_: an uncertain place is carried in next_ as
  // kUnknownColumn, which makes move_relative set the column again.
  if (relative_) {
    move_relative(out_, next_, position, down_);
  } else if (!has_position_ || position != next_) {
    move_cursor(out_, position);
  }

  std::string params;
  const auto add_param = [&params](auto&& append) {
    if (!params.empty()) params += ';';
    append();
  };
  if (cell.modifiers != style_.modifiers) {
    const Modifiers gone = style_.modifiers & ~cell.modifiers;
    const Modifiers added = cell.modifiers & ~style_.modifiers;
    Modifiers again;  // bold and dim share their off code
    for (const auto& code : kModifierCodes) {
      if (!gone.contains(code.bit)) continue;
      add_param([&] { append_number(params, code.off); });
      // Going from bold and dim to bold alone, `gone` is dim and `added` is empty. Code 22 ends
      // both, so bold is collected here and the result is "22;1".
      if (code.off == 22) again |= cell.modifiers & (Modifiers::BOLD | Modifiers::DIM);
    }
    // On codes follow all off codes, since a 22 written after a 1 would cancel the bold just set.
    for (const auto& code : kModifierCodes) {
      if (added.contains(code.bit) || again.contains(code.bit))
        add_param([&] { append_number(params, code.on); });
    }
  }
  if (cell.fg != style_.fg || cell.bg != style_.bg) {
    add_param([&] { append_foreground(params, cell.fg); });
    add_param([&] { append_background(params, cell.bg); });
  }
  if (cell.underline_color != style_.underline_color) {
    add_param([&] { append_underline_color(params, cell.underline_color); });
  }
  // An empty list must not be sent: "ESC[m" without parameters resets every attribute.
  if (!params.empty()) {
    out_ += "\x1b[";
    out_ += params;
    out_ += 'm';
  }
  style_.fg = cell.fg;
  style_.bg = cell.bg;
  style_.underline_color = cell.underline_color;
  style_.modifiers = cell.modifiers;

  const std::string symbol = clean_symbol(cell.symbol);
  out_ += symbol;
  has_position_ = true;
  // Measured on the cleaned symbol, because that is the text the terminal receives.
  const std::size_t width = platform::text::display_width(symbol);
  // A symbol whose width is not what the cell grid assumed puts the cursor somewhere unknown.
  if (width == 1) {
    next_ = {static_cast<std::uint16_t>(position.x + 1), position.y};
  } else if (relative_) {
    next_ = {kUnknownColumn, position.y};  // the row is still known: nothing written wraps
  } else {
    // Forces an absolute move before the next cell, even one at the adjoining position.
    has_position_ = false;
  }
}

void CellWriter::erase_row_from(Position position) {
  // Must come before the erase: many terminals fill erased cells with the background colour in
  // effect.
  finish();
  if (relative_) {
    move_relative(out_, next_, position, down_);
  } else if (!has_position_ || position != next_) {
    move_cursor(out_, position);
  }
  out_ += kEraseLine;
  // Erasing does not move the cursor, so a write at `position` can follow without another move.
  next_ = position;
  has_position_ = true;
}

void CellWriter::finish() {
  if (style_.fg != TermColor::Reset || style_.bg != TermColor::Reset ||
      style_.underline_color != TermColor::Reset || !style_.modifiers.empty()) {
    out_ += kResetAttributes;
  }
  style_ = Cell{};
}

}  // namespace zarn::platform::terminal::escapes
