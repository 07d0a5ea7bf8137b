/*
 * Gives the paste-burst detector its view of the session's text area and its edits there, all made
 * at the cursor.
 */
#include "tui/app/state/paste_insert.hpp"

#include "tui/app/state/input_state.hpp"

namespace zarn::tui::app {

std::string_view AppBurstEditor::text_before_cursor() const {
  const TextArea& editor = input_.textarea;
  std::size_t from = 0;
  for (const TextElement& element : editor.elements()) {
    // The last element ending at or before the cursor bounds the text handed out.
    if (element.end <= editor.cursor()) from = std::max(from, element.end);
  }
  return std::string_view(editor.text()).substr(from, editor.cursor() - from);
}

void AppBurstEditor::take_back(std::size_t bytes) {
  const std::size_t cursor = input_.textarea.cursor();
  // A count larger than the cursor is cut to it, so the subtraction cannot wrap.
  input_.textarea.replace_range(cursor - std::min(bytes, cursor), cursor, "");
}

void AppBurstEditor::type(std::string_view text) { input_.textarea.insert_text(text); }

void AppBurstEditor::paste(std::string text) { input_.insert_paste(text); }

}  // namespace zarn::tui::app
