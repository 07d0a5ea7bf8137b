#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The input editor. For now a single line of text with a cursor at a byte offset on a character
// boundary: characters go in at the cursor and Backspace takes out the one before it.
//
//   TextArea area;
//   area.insert_text("hé");
//   area.backspace();            // "h", cursor 1
//   std::string typed = area.text();
namespace zarn::tui::app {

class TextArea {
 public:
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }
  bool empty() const { return text_.empty(); }

  void insert_text(std::string_view text);
  void insert_char(char32_t c);
  // Removes the character before the cursor; false at the start.
  bool backspace();
  void set_text(std::string text);
  // Replaces the bytes [start, end) (on character boundaries) and puts the cursor after the new text.
  void replace_range(std::size_t start, std::size_t end, std::string_view text);

 private:
  std::string text_;
  std::size_t cursor_ = 0;
};

}  // namespace zarn::tui::app
