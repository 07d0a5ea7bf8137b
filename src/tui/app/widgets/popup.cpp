/*
 * Builds the list the popup draws by copying the items filtered points to, in its order.
 */
#include "tui/app/widgets/popup.hpp"

namespace zarn::tui::app {

std::vector<render::PopupItem> CompletionPopup::visible() const {
  std::vector<render::PopupItem> out;
  out.reserve(filtered.size());
  for (const std::size_t index : filtered) out.push_back(items[index]);
  return out;
}

}  // namespace zarn::tui::app
