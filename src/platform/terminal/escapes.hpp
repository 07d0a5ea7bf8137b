#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/cell_buffer.hpp"
#include "platform/terminal/styled_line.hpp"

// The control sequences the inline terminal writes, appended to an output string so that one
// operation leaves in one write.
namespace zarn::platform::terminal::escapes {

inline constexpr std::string_view kBeginSynchronized = "\x1b[?2026h";
inline constexpr std::string_view kEndSynchronized = "\x1b[?2026l";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kEraseLine = "\x1b[K";
inline constexpr std::string_view kEraseWholeLine = "\x1b[2K";
inline constexpr std::string_view kEraseBelow = "\x1b[J";
inline constexpr std::string_view kResetAttributes = "\x1b[0m";
inline constexpr std::string_view kCursorPositionRequest = "\x1b[6n";
// The screen's size as a cursor position: the cursor is saved, sent to the far bottom-right
// corner, asked for and put back.
inline constexpr std::string_view kScreenSizeRequest = "\x1b" "7\x1b[9999;9999H\x1b[6n\x1b" "8";
// Device attributes: every terminal answers the primary ones, after what was asked before them.
inline constexpr std::string_view kPrimaryAttributesRequest = "\x1b[c";
inline constexpr std::string_view kSecondaryAttributesRequest = "\x1b[>c";
// The terminal's name and version, answered "ESC P > | name version ESC \\" where it is known.
inline constexpr std::string_view kVersionRequest = "\x1b[>0q";
// Without autowrap a row written past the screen's edge stays one row, however narrow the screen.
inline constexpr std::string_view kAutowrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOn = "\x1b[?7h";
// A backspace in column 0 goes back onto the row above where the row continues a wrapped line.
inline constexpr std::string_view kReverseWrapOn = "\x1b[?45h";
inline constexpr std::string_view kReverseWrapOff = "\x1b[?45l";
inline constexpr std::string_view kBracketedPasteOn = "\x1b[?2004h";
// Disambiguated escape codes and event types (1 + 2) of the keyboard protocol.
inline constexpr std::string_view kPushKeyboardFlags = "\x1b[>3u";
// xterm's modifyOtherKeys level 1, for terminals without the keyboard protocol: a modified key
// that would otherwise send the bytes of the bare key (Shift+Enter the CR of Enter) comes as
// "CSI 27 ; modifiers ; code ~" instead.
inline constexpr std::string_view kModifyOtherKeysOn = "\x1b[>4;1m";

// 0-based column and row.
void move_cursor(std::string& out, Position position);
// How a relative move goes down: by line feeds, which scroll at the bottom where CUD would stop,
// so that rows the terminal moved on its own (a taller screen pulling scrollback in, a shorter
// one dropping rows) move the target with them; or, between rows known to be on the screen (a
// drawn viewport's, where the cursor's place is known), by CUD, which leaves the lines it passes
// as they are, where a line feed onto a row that continues a wrapped line makes it a line of its
// own in xterm.js.
enum class DownMoves { LineFeeds, WithinScreen };
// From `from` to `to` in steps relative to the cursor: up with CUU, down as `down` says, then to
// the column. A column of kUnknownColumn in `from` always moves to the column.
inline constexpr std::uint16_t kUnknownColumn = 0xFFFF;
void move_relative(std::string& out, Position from, Position to, DownMoves down = DownMoves::LineFeeds);
// Up by `rows` rows (none when it is not positive); the terminal stops at the screen's top.
void move_up(std::string& out, int rows);
// Deletes `rows` rows from the cursor's down (none when it is not positive); the rows below come
// up and blank rows fill the screen's bottom.
void delete_lines(std::string& out, int rows);
// Moves down without a line feed, stopping at the bottom row: a line feed onto a row that
// continues a wrapped line makes it a line of its own in xterm.js, which then never rejoins.
void move_down(std::string& out, int rows);

// SGR parameters: 39/49 for Reset, 38;5;N / 48;5;N for the named and indexed colours,
// 38;2;r;g;b / 48;2;r;g;b for Rgb; 58/59 for the underline colour.
void append_foreground(std::string& out, TermColor color);
void append_background(std::string& out, TermColor color);
void append_underline_color(std::string& out, TermColor color);

// Writes cells at their positions, moving the cursor only where a cell does not follow the one
// before, and changing the style in one SGR per cell when it differs. Symbols are sanitised on the
// way out, so whatever a renderer put into a cell cannot carry a sequence of its own.
//
// Given where the cursor stands, the writer moves relative to it (see move_relative), and
// `cursor()` tells where it stands after the last symbol.
class CellWriter {
 public:
  explicit CellWriter(std::string& out) : out_(out) {}
  CellWriter(std::string& out, Position cursor, DownMoves down = DownMoves::LineFeeds)
      : out_(out), relative_(true), down_(down), has_position_(true), next_(cursor) {}

  void write(Position position, const Cell& cell);
  // Back to the terminal's default style when a cell changed it.
  void finish();
  // Erases the row from `position` to its end, in the default style.
  void erase_row_from(Position position);
  // Its column is kUnknownColumn after a symbol whose width the cell grid did not expect.
  Position cursor() const { return next_; }

 private:
  std::string& out_;
  bool relative_ = false;
  DownMoves down_ = DownMoves::LineFeeds;
  bool has_position_ = false;
  Position next_;  // where the cursor stands after the last symbol
  Cell style_;     // the style in effect; its symbol is unused
};

}  // namespace zarn::platform::terminal::escapes
