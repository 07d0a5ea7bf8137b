/*
 * Keeps a UTF-8 string and a byte cursor in step, moving the cursor with each edit.
 */
#include "tui/app/text_area.hpp"

#include <algorithm>

#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::tui::app {

void TextArea::insert_text(std::string_view text) {
  text_.insert(cursor_, text);
  cursor_ += text.size();
}

void TextArea::insert_char(char32_t c) {
  std::string encoded;
  platform::text::append_utf8(encoded, c);
  insert_text(encoded);
}

bool TextArea::backspace() {
  if (cursor_ == 0) return false;
  // One byte back may land inside a character: after "hé" the cursor is 3, byte 2 is within é, so
  // erasing starts at 1.
  const std::size_t start = platform::text::floor_char_boundary(text_, cursor_ - 1);
  text_.erase(start, cursor_ - start);
  cursor_ = start;
  return true;
}

void TextArea::replace_range(std::size_t start, std::size_t end, std::string_view text) {
  // start must not pass end or the text's length, where std::string::replace throws.
  text_.replace(start, end - start, text);
  cursor_ = std::min(start + text.size(), text_.size());
}

void TextArea::set_text(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

}  // namespace zarn::tui::app
