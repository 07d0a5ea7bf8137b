/*
 * Finds the places a cursor can go to and builds the moves, kills and deletions on them. The
 * boundary and word queries only return positions, and a result inside an element is pushed on to
 * its edge in the direction of travel. set_cursor stores a position and forgets the preferred
 * column, whereas vertical moves between rows end in move_to_column, which keeps it. Kills hand
 * their range to kill_range; Backspace and Delete use delete_widened and leave the kill buffer
 * alone.
 */
#include <algorithm>

#include "platform/text/code_points.hpp"
#include "platform/text/display_width.hpp"
#include "platform/text/graphemes.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/widgets/text_area.hpp"

namespace zarn::tui::app {
namespace {

namespace text = platform::text;

enum class CharClass { whitespace, separator, word };

// Separators are the ASCII punctuation characters but the underscore, so "snake_case" is one word.
CharClass class_of(char32_t c) {
  if (text::is_whitespace(c)) return CharClass::whitespace;
  const bool punctuation = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) ||
                           c == 0x60 || (c >= 0x7B && c <= 0x7E);
  return punctuation ? CharClass::separator : CharClass::word;
}

// Requires p > 0, since p - 1 would wrap round at 0; the loops that use it test p first.
std::size_t previous_char(std::string_view s, std::size_t p) { return text::floor_char_boundary(s, p - 1); }

CharClass class_before(std::string_view s, std::size_t p) {
  return class_of(text::decode_code_point(s, previous_char(s, p)).value);
}

CharClass class_at(std::string_view s, std::size_t p) { return class_of(text::decode_code_point(s, p).value); }

}  // namespace

std::size_t TextArea::next_boundary(std::size_t position) const {
  if (position >= text_.size()) return text_.size();
  // The element's start counts as inside and its end does not: for 2 to 30, a step from 2 goes to
  // 30, while one from 30 enters the text behind. previous_boundary mirrors this.
  for (const TextElement& e : elements_) {
    if (e.start <= position && position < e.end) return e.end;
  }
  const std::size_t next = text::next_cluster_boundary(text_, position, text::Segmentation::legacy);
  // A cluster can reach across an element's edge, for example when the element's text begins with
  // a combining mark. The step then takes the element along.
  const TextElement* inside = element_strictly_containing(next);
  return inside ? inside->end : next;
}

std::size_t TextArea::previous_boundary(std::size_t position) const {
  if (position == 0) return 0;
  position = std::min(position, text_.size());
  for (const TextElement& e : elements_) {
    if (e.start < position && position <= e.end) return e.start;
  }
  const std::size_t previous = text::previous_cluster_boundary(text_, position, text::Segmentation::legacy);
  const TextElement* inside = element_strictly_containing(previous);
  return inside ? inside->start : previous;
}

std::size_t TextArea::start_of_previous_word() const {
  std::size_t p = cursor_;
  while (p > 0 && class_before(text_, p) == CharClass::whitespace) p = previous_char(text_, p);
  if (p == 0) return 0;
  // The character before the cursor's whitespace fixes the class of the run: from the end of
  // "foo.bar" the stops are 4, 3 and 0.
  const CharClass word = class_before(text_, p);
  while (p > 0 && class_before(text_, p) == word) p = previous_char(text_, p);
  // The scan looks at characters alone and can stop inside an element. Going back from the end of
  // one that closes with ")]", it halts before these two and moves on to the element's start.
  const TextElement* inside = element_strictly_containing(p);
  return inside ? inside->start : p;
}

std::size_t TextArea::end_of_next_word() const {
  std::size_t p = cursor_;
  const auto step = [this](std::size_t at) { return at + text::decode_code_point(text_, at).length; };
  while (p < text_.size() && class_at(text_, p) == CharClass::whitespace) p = step(p);
  if (p >= text_.size()) return text_.size();
  const CharClass word = class_at(text_, p);
  while (p < text_.size() && class_at(text_, p) == word) p = step(p);
  const TextElement* inside = element_strictly_containing(p);
  return inside ? inside->end : p;
}

void TextArea::set_cursor(std::size_t position) {
  cursor_ = normalize_position(position);
  preferred_column_.reset();
}

void TextArea::move_to_line_start(bool repeat) {
  std::size_t target = line_start_before(cursor_);
  // Behind a line start above 0 lies the newline of the line before. In "ab\ncd\nef" at 6,
  // searching from 5 finds 3, the start of "cd".
  if (repeat && target == cursor_ && cursor_ > 0) target = line_start_before(cursor_ - 1);
  set_cursor(target);
}

void TextArea::move_to_line_end(bool repeat) {
  std::size_t target = line_end_from(cursor_);
  if (repeat && target == cursor_ && cursor_ < text_.size()) target = line_end_from(cursor_ + 1);
  set_cursor(target);
}

void TextArea::move_up() { move_vertically(true); }
void TextArea::move_down() { move_vertically(false); }

// Laid out once, the editor keeps moving by the rows the user sees: rows made stale by an edit
// are brought up to date at the width they were last drawn at.
void TextArea::move_vertically(bool up) {
  const auto leave_at_edge = [&] { set_cursor(up ? 0 : text_.size()); };
  // A width of 0 stands for no layout yet, and the move then goes by newlines.
  if (layout_.width() != 0) {
    const std::span<const InputRow> rows = layout_.rows(text_, layout_.width());
    const std::size_t row = row_of(rows, cursor_);
    if (up ? row == 0 : row + 1 == rows.size()) return leave_at_edge();
    const std::size_t column = column_for_vertical_move(rows[row].start);
    move_into_row(rows, up ? row - 1 : row + 1, column);
    return;
  }
  const std::size_t line = line_start_before(cursor_);
  const std::size_t line_end = line_end_from(cursor_);
  if (up ? line == 0 : line_end == text_.size()) return leave_at_edge();
  const std::size_t column = column_for_vertical_move(line);
  if (up) {
    // The newline before this line sits at line - 1, which is also where the upper line ends. The
    // edge test above ensures line > 0.
    move_to_column(line_start_before(line - 1), line - 1, column);
  } else {
    move_to_column(line_end + 1, line_end_from(line_end + 1), column);
  }
}

std::size_t TextArea::column_for_vertical_move(std::size_t row_start) {
  // Measured on the first vertical move and kept for the following ones, so that passing a short
  // row does not lose the column.
  if (!preferred_column_) {
    preferred_column_ = text::display_width(std::string_view(text_).substr(row_start, cursor_ - row_start));
  }
  return *preferred_column_;
}

void TextArea::move_into_row(std::span<const InputRow> rows, std::size_t row, std::size_t column) {
  const std::size_t start = rows[row].start;
  // A row's `end` is one more than the offset where its text stops.
  std::size_t end = rows[row].end - 1;
  // The end of a row wrapped inside a line is where the next row starts, and a cursor there shows
  // on that row: stop before the row's last cluster instead, or Up could never leave that row.
  if (row + 1 < rows.size() && rows[row + 1].start == end && end > start) {
    // In "ab abcdefgh" at width 9 the second row starts at 3, so the last place on the first row
    // is 2.
    end = std::max(start, text::previous_cluster_boundary(text_, end));
  }
  move_to_column(start, end, column);
}

void TextArea::move_to_column(std::size_t row_start, std::size_t row_end, std::size_t column) {
  row_start = std::min(row_start, text_.size());
  row_end = std::clamp(row_end, row_start, text_.size());
  std::size_t target = row_end;
  std::size_t total = 0;
  for (const text::Cluster& c : text::grapheme_clusters(std::string_view(text_).substr(row_start, row_end - row_start))) {
    total += text::cluster_width(c.bytes);
    // The cursor goes before the first cluster that passes the column: for column 2 and widths 1
    // and 2 the totals are 1 and 3, so it stops in front of the wide one. If none passes, it goes
    // to the row's end.
    if (total > column) {
      target = row_start + c.offset;
      break;
    }
  }
  // Written directly, because set_cursor would clear the preferred column in the middle of a
  // vertical run.
  cursor_ = normalize_position(target);
}

void TextArea::kill_to_line_end() {
  const std::size_t end = line_end_from(cursor_);
  if (end > cursor_) return kill_range(cursor_, end);
  // At a line's end the newline itself is killed, which joins the next line to this one.
  if (cursor_ < text_.size()) kill_range(cursor_, cursor_ + 1);
}

void TextArea::kill_to_line_start() {
  const std::size_t start = line_start_before(cursor_);
  if (start < cursor_) return kill_range(start, cursor_);
  if (cursor_ > 0) kill_range(cursor_ - 1, cursor_);
}

// At 0 the range is empty, and kill_range leaves the text and the buffer as they were.
void TextArea::kill_word_backward() { kill_range(start_of_previous_word(), cursor_); }

void TextArea::kill_word_forward() {
  const std::size_t end = end_of_next_word();
  if (cursor_ < end) kill_range(cursor_, end);
}

bool TextArea::delete_backward() {
  if (cursor_ == 0) return false;
  delete_widened(previous_boundary(cursor_), cursor_);
  return true;
}

bool TextArea::delete_forward() {
  if (cursor_ >= text_.size()) return false;
  delete_widened(cursor_, next_boundary(cursor_));
  return true;
}

}  // namespace zarn::tui::app
