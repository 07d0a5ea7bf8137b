#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/persistence/input_history.hpp"
#include "tui/app/widgets/paste_burst.hpp"
#include "tui/app/widgets/popup.hpp"
#include "tui/app/widgets/text_area.hpp"

// What the user is typing: the editor and the long pastes collapsed in it, the detector of pastes
// that come as keys, the walk through the input history, and the completion popup over the text
// with what keeps it closed. The keys, the completion and the submission work on it.
//
//   app.input.insert_paste(event.text);
//   std::string message = app.input.typed_text();   // the pastes put back
//   app.input.reset();                               // sent: an empty editor for the next one
namespace zarn::tui::app {

class InputState {
 public:
  TextArea textarea;
  PasteBurst paste_burst;  // on as paste_burst_detection says
  core::persistence::InputHistory input_history;  // entries oldest first, the file, the limit
  CompletionPopup popup;

  // An empty editor for the next message: no pastes kept, no walk through the history, and the
  // popup looks at the text anew.
  void reset();
  // The editor's text with its collapsed pastes put back, trimmed.
  std::string typed_text() const;
  // Inserts at the cursor, line ends normalised, a long paste collapsed into a placeholder.
  void insert_paste(std::string_view pasted);
  const std::map<std::uint64_t, std::string>& pasted_texts() const { return pasted_texts_; }

  // Puts a text back into the editor that the user did not type there (a recalled entry, a
  // waiting message brought back): no popup opens for it until the user types.
  void put_back(std::string text);
  // Closes the popup with Esc; it stays closed until the text or the cursor moves on.
  void dismiss_popup();
  // Whether the popup is derived from the text now: not over a picker, not while no popup is
  // open and nothing was typed since the last call (only typing opens it), not while the text
  // and the cursor stand where a popup was closed with Esc. Each call notes the text's revision.
  bool popup_due();

  // Up on the first line: the entry before, the text typed before the walk kept as its draft.
  void history_prev();
  // Down on the last line: the entry after, and past the newest the draft.
  void history_next();

 private:
  friend struct InputStateProbe;
  std::map<std::uint64_t, std::string> pasted_texts_;
  std::uint64_t paste_counter_ = 0;  // the collapsed pastes of this message
  std::optional<std::size_t> history_index_;
  std::string history_draft_;
  std::optional<PopupDismissal> popup_dismissed_;
  // The editor's revision the popup was last derived from.
  std::uint64_t popup_text_revision_ = 0;
};

}  // namespace zarn::tui::app
