#pragma once

#include <string>
#include <string_view>

#include "tui/app/widgets/paste_burst.hpp"

// Pasted text into the App's editor: a short paste as typed text, a long one as a placeholder
// element whose full text waits in App.pasted_texts. Bracketed pastes and the bursts the
// detector collects both come here.
//
//   AppBurstEditor editor(app);
//   app.paste_burst.route_key(key, now, editor);
//   insert_paste(app, event.text);
namespace zarn::tui::app {

class App;

// Inserts at the cursor, line ends normalised, a long paste collapsed.
void insert_paste(App& app, std::string_view pasted);

// The App's editor as the paste-burst detector sees it.
class AppBurstEditor final : public BurstEditor {
 public:
  explicit AppBurstEditor(App& app) : app_(app) {}
  std::string_view text_before_cursor() const override;
  void take_back(std::size_t bytes) override;
  void type(std::string_view text) override;
  void paste(std::string text) override;

 private:
  App& app_;
};

}  // namespace zarn::tui::app
