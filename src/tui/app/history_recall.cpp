#include "tui/app/history_recall.hpp"

#include <string>

#include "tui/app/completion.hpp"
#include "tui/app/state.hpp"

namespace zarn::tui::app {
namespace {

// A recalled entry is no typing: a mention or command in it opens no popup until the user types.
void recall(App& app, const std::string& entry) { put_back_text(app, entry); }

}  // namespace

void history_prev(App& app) {
  const auto& entries = app.input_history.entries;
  if (entries.empty()) return;
  std::size_t target = entries.size() - 1;
  if (app.history_index) {
    if (*app.history_index == 0) return;
    target = *app.history_index - 1;
  } else {
    app.history_draft = app.textarea.text();
  }
  app.history_index = target;
  recall(app, entries[target]);
}

void history_next(App& app) {
  if (!app.history_index) return;
  const std::size_t next = *app.history_index + 1;
  if (next < app.input_history.entries.size()) {
    app.history_index = next;
    recall(app, app.input_history.entries[next]);
    return;
  }
  app.history_index.reset();
  put_back_text(app, app.history_draft);
}

}  // namespace zarn::tui::app
