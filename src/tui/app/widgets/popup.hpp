#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tui/render/viewport.hpp"

// What the popup under the input box holds: its kind, its items and the one selected. Filled by
// the completion (completion.hpp) and by the pickers of the session commands.
namespace zarn::tui::app {

enum class PopupKind { None, SlashCommand, Mention, Whisper, SessionPicker, RewindPicker };

struct CompletionPopup {
  PopupKind kind = PopupKind::None;
  std::vector<render::PopupItem> items;
  std::vector<std::size_t> filtered;  // indices into items, in their order
  std::string query;
  std::size_t selected = 0;  // index into filtered
  bool selection_moved = false;  // by Up or Down since the popup opened

  bool shown() const { return kind != PopupKind::None && !filtered.empty(); }
  // The filtered items, as the popup draws them.
  std::vector<render::PopupItem> visible() const;
  void close() { *this = CompletionPopup{}; }
};

// Where the editor stood when the user closed a popup with Esc.
struct PopupDismissal {
  std::string text;
  std::size_t cursor = 0;
};

}  // namespace zarn::tui::app
