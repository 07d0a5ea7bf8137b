#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keys.hpp"
#include "tui/app/widgets/wrap_cache.hpp"
#include "tui/render/text_element.hpp"

// The input editor: the message being composed, a cursor, a kill buffer and elements, ranges
// that behave as one unit (a collapsed paste, an accepted mention): the cursor never stops inside
// one, and Backspace or Delete next to one takes it whole.
//
// Positions are byte offsets into the UTF-8 text. Positions given by callers are clamped and
// moved to the nearest legal place, so no call fails on what a user typed.
//
//   TextArea area;
//   area.insert_text("foo.bar");
//   area.kill_word_backward();       // "foo.", "bar" in the kill buffer
//   area.yank();                     // "foo.bar"
//   auto rows = area.layout_wrapped_lines(78);
namespace zarn::tui::app {

using render::TextElement;

struct LineAndColumn {
  std::size_t line = 0;    // newlines before the cursor
  std::size_t column = 0;  // characters from the start of the cursor's line
  bool operator==(const LineAndColumn&) const = default;
};

class TextArea {
 public:
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  bool empty() const { return text_.empty(); }
  const std::vector<TextElement>& elements() const { return elements_; }
  // Counts the changes of the text (never of the cursor alone), so that a reader can tell typing
  // from moving about.
  std::uint64_t revision() const { return revision_; }

  // Editing. Each edit clears the preferred column.
  void insert_text(std::size_t position, std::string_view text);
  void insert_text(std::string_view text) { insert_text(cursor_, text); }
  void insert_char(char32_t c);
  // The cursor stays before the range, goes after the new text when it was inside, and moves
  // with the text after it.
  void replace_range(std::size_t start, std::size_t end, std::string_view text);
  // Takes the range, widened over elements, into the kill buffer.
  void kill_range(std::size_t start, std::size_t end);
  // Makes existing text one unit; an empty, duplicate or overlapping range is refused.
  std::optional<std::uint64_t> add_element(std::size_t start, std::size_t end);
  // Inserts `text` at the cursor as one element and puts the cursor after it; the element's id.
  std::optional<std::uint64_t> insert_element(std::string_view text);
  // Replaces everything: no elements, an empty kill buffer, the cursor at the end.
  void set_text(std::string text);

  std::size_t normalize_position(std::size_t position) const;
  // The range grown until no element sticks out of it.
  std::pair<std::size_t, std::size_t> widen_over_elements(std::size_t start, std::size_t end) const;

  // Motions: positions one grapheme cluster (or one element) away, and word ends.
  std::size_t next_boundary(std::size_t position) const;
  std::size_t previous_boundary(std::size_t position) const;
  std::size_t end_of_next_word() const;
  std::size_t start_of_previous_word() const;

  // Moves that store the cursor (normalized) and clear the preferred column.
  void set_cursor(std::size_t position);
  // With `repeat`, a cursor already at the line's edge goes on to the previous line's start or
  // the next line's end (Ctrl+A, Ctrl+E).
  void move_to_line_start(bool repeat);
  void move_to_line_end(bool repeat);
  // By wrapped rows once the text has been laid out, else by lines; they keep the column.
  void move_up();
  void move_down();
  // Places the cursor in [row_start, row_end] by display column; the preferred column stays.
  void move_to_column(std::size_t row_start, std::size_t row_end, std::size_t column);

  void kill_to_line_end();
  void kill_to_line_start();
  void kill_word_backward();
  void kill_word_forward();
  // Inserts the last kill at the cursor, the elements it took again as elements.
  void yank();
  // Plain deletions, outside the kill buffer; false when there was nothing to delete.
  bool delete_backward();
  bool delete_forward();

  LineAndColumn cursor_line_and_column() const;
  // The rows at `width` columns, re-wrapped only after a change. Valid until the next edit or
  // layout call.
  std::span<const InputRow> layout_wrapped_lines(std::uint16_t width) const;

 private:
  friend struct TextAreaProbe;
  const TextElement* element_strictly_containing(std::size_t position) const;
  void insert_sorted(const TextElement& element);
  void shift_elements(std::size_t at, std::size_t removed, std::size_t inserted);
  void after_edit(std::size_t at, std::size_t removed, std::size_t inserted);
  void delete_widened(std::size_t start, std::size_t end);
  std::size_t line_start_before(std::size_t position) const;
  std::size_t line_end_from(std::size_t position) const;
  void move_vertically(bool up);
  std::size_t column_for_vertical_move(std::size_t row_start);
  void move_into_row(std::span<const InputRow> rows, std::size_t row, std::size_t column);

  std::optional<std::size_t> preferred_column_;
  std::string text_;
  std::vector<TextElement> elements_;  // sorted by start, never overlapping
  std::string kill_buffer_;
  std::vector<TextElement> kill_elements_;  // the elements the last kill took, offsets into it
  std::size_t cursor_ = 0;
  mutable WrapCache layout_;
  std::uint64_t next_element_id_ = 1;
  std::uint64_t revision_ = 0;
};

// Applies one key by the editor's key table; false when the key means nothing to the editor.
bool handle_textarea_key(TextArea& editor, const platform::terminal::KeyEvent& key);

}  // namespace zarn::tui::app
