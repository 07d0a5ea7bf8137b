/*
 * Puts pasted text into the editor, either as typed text or as a placeholder element whose full
 * text is kept under the element's id, and lets the burst detector read, take back, type and paste
 * through the same editor.
 */
#include "tui/app/paste_insert.hpp"

#include "tui/app/state.hpp"
#include "tui/app/widgets/paste.hpp"

namespace zarn::tui::app {

void insert_paste(App& app, std::string_view pasted) {
  PreparedPaste paste = prepare_paste(pasted, app.paste_counter);
  if (!paste.placeholder) {
    app.textarea.insert_text(paste.text);
    return;
  }
  // The text is stored only when the insert gave an id, so no entry lacks an element.
  if (auto id = app.textarea.insert_element(*paste.placeholder)) app.pasted_texts[*id] = std::move(paste.text);
}

std::string_view AppBurstEditor::text_before_cursor() const {
  const TextArea& editor = app_.textarea;
  // Text up to the end of the last element before the cursor is left out: with an element at 0 to
  // 10 and the cursor at 14, bytes 10 to 14 are returned.
  std::size_t from = 0;
  for (const TextElement& element : editor.elements()) {
    if (element.end <= editor.cursor()) from = std::max(from, element.end);
  }
  return std::string_view(editor.text()).substr(from, editor.cursor() - from);
}

void AppBurstEditor::take_back(std::size_t bytes) {
  const std::size_t cursor = app_.textarea.cursor();
  // The clamp keeps the unsigned subtraction from wrapping: 5 bytes asked for at cursor 3 removes
  // 0 to 3.
  app_.textarea.replace_range(cursor - std::min(bytes, cursor), cursor, "");
}

void AppBurstEditor::type(std::string_view text) { app_.textarea.insert_text(text); }

void AppBurstEditor::paste(std::string text) { insert_paste(app_, text); }

}  // namespace zarn::tui::app
