#pragma once

#include <string>
#include <string_view>

#include "tui/app/widgets/paste_burst.hpp"

// The session's editor as the paste-burst detector sees it: the bursts it collects go in as
// pastes do (InputState::insert_paste), a long one as a placeholder element.
//
//   AppBurstEditor editor(app.input);
//   app.input.paste_burst.route_key(key, now, editor);
namespace zarn::tui::app {

class InputState;

class AppBurstEditor final : public BurstEditor {
 public:
  explicit AppBurstEditor(InputState& input) : input_(input) {}
  std::string_view text_before_cursor() const override;
  void take_back(std::size_t bytes) override;
  void type(std::string_view text) override;
  void paste(std::string text) override;

 private:
  InputState& input_;
};

}  // namespace zarn::tui::app
