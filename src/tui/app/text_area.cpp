#include "tui/app/text_area.hpp"

#include <algorithm>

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
  std::size_t start = cursor_ - 1;
  // Back over continuation bytes to the start of the character.
  while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
  text_.erase(start, cursor_ - start);
  cursor_ = start;
  return true;
}

void TextArea::replace_range(std::size_t start, std::size_t end, std::string_view text) {
  text_.replace(start, end - start, text);
  cursor_ = std::min(start + text.size(), text_.size());
}

void TextArea::set_text(std::string text) {
  text_ = std::move(text);
  cursor_ = text_.size();
}

}  // namespace zarn::tui::app
