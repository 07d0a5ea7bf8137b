#include "tui/app/state/input_state.hpp"

#include <limits>
#include <utility>

#include "platform/text/whitespace.hpp"
#include "tui/app/widgets/paste.hpp"

namespace zarn::tui::app {

void InputState::reset() {
  textarea = TextArea{};
  // A fresh editor counts its revisions from 0 again.
  popup_text_revision_ = std::numeric_limits<std::uint64_t>::max();
  history_index_.reset();
  pasted_texts_.clear();
  paste_counter_ = 0;
}

std::string InputState::typed_text() const {
  const std::string full = expand_paste_placeholders(textarea.text(), textarea.elements(), pasted_texts_);
  return std::string(platform::text::trim(full));
}

void InputState::insert_paste(std::string_view pasted) {
  PreparedPaste paste = prepare_paste(pasted, paste_counter_);
  if (!paste.placeholder) {
    textarea.insert_text(paste.text);
    return;
  }
  if (auto id = textarea.insert_element(*paste.placeholder)) pasted_texts_[*id] = std::move(paste.text);
}

void InputState::put_back(std::string text) {
  textarea.set_text(std::move(text));
  popup.close();
  popup_text_revision_ = textarea.revision();
}

void InputState::dismiss_popup() {
  popup.close();
  popup_dismissed_ = PopupDismissal{textarea.text(), textarea.cursor()};
}

bool InputState::popup_due() {
  // The pickers are filled by their commands, not from the text.
  if (popup.kind == PopupKind::SessionPicker || popup.kind == PopupKind::RewindPicker) return false;
  // The popup opens as the user types, never because the cursor moved onto a mention or a
  // recalled line put one there; an open one follows the cursor.
  const bool edited = std::exchange(popup_text_revision_, textarea.revision()) != textarea.revision();
  if (popup.kind == PopupKind::None && !edited) return false;
  if (popup_dismissed_) {
    if (popup_dismissed_->cursor == textarea.cursor() && popup_dismissed_->text == textarea.text()) return false;
    popup_dismissed_.reset();
  }
  return true;
}

// A recalled entry is no typing: a mention or command in it opens no popup until the user types.
void InputState::history_prev() {
  const auto& entries = input_history.entries;
  if (entries.empty()) return;
  std::size_t target = entries.size() - 1;
  if (history_index_) {
    if (*history_index_ == 0) return;
    target = *history_index_ - 1;
  } else {
    history_draft_ = textarea.text();
  }
  history_index_ = target;
  put_back(entries[target]);
}

void InputState::history_next() {
  if (!history_index_) return;
  const std::size_t next = *history_index_ + 1;
  if (next < input_history.entries.size()) {
    history_index_ = next;
    put_back(input_history.entries[next]);
    return;
  }
  history_index_.reset();
  put_back(history_draft_);
}

}  // namespace zarn::tui::app
