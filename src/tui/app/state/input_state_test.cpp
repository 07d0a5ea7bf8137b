#include "tui/app/state/input_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tui/app/state/input_state_test_support.hpp"

namespace zarn::tui::app {
namespace {

// A sent message leaves nothing behind for the next: its pastes, their numbers and the walk
// through the history all start again, and the popup looks at the empty editor anew.
TEST(InputState, ResetLeavesNothingOfTheMessageBefore) {
  InputState input;
  input.input_history.entries = {"older", "newer"};
  input.insert_paste(std::string(150, 'p'));
  ASSERT_EQ(input.pasted_texts().size(), 1u);
  input.history_prev();
  input.history_prev();
  ASSERT_EQ(input.textarea.text(), "older");

  input.reset();
  EXPECT_EQ(input.textarea.text(), "");
  EXPECT_TRUE(input.pasted_texts().empty());
  EXPECT_FALSE(InputStateProbe::walking_history(input));
  EXPECT_TRUE(input.popup_due()) << "a fresh editor's revisions start again";
  EXPECT_FALSE(input.popup_due());

  input.insert_paste(std::string(101, 'q'));
  EXPECT_EQ(input.textarea.text(), "[Pasted text #1 (101 chars)]");
  EXPECT_EQ(input.typed_text(), std::string(101, 'q'));
  input.history_prev();
  EXPECT_EQ(input.textarea.text(), "newer") << "a new walk starts at the newest entry";
}

// Only typing opens the popup; what it looks at once it has been closed with Esc.
TEST(InputState, ThePopupFollowsTypingOnly) {
  using Step = std::function<void(InputState&)>;
  const Step type_x = [](InputState& in) { in.textarea.insert_text("x"); };
  const Step backspace = [](InputState& in) { in.textarea.delete_backward(); };
  const Step open_mention = [](InputState& in) { in.popup.kind = PopupKind::Mention; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool due;
  };
  const Case cases[] = {
      {"nothing typed", {}, false},
      {"typed", {type_x}, true},
      {"put back", {[](InputState& in) { in.put_back("@al"); }}, false},
      {"open, the cursor moved", {open_mention, [](InputState& in) { in.textarea.set_cursor(0); }}, true},
      {"a picker, typed", {[](InputState& in) { in.popup.kind = PopupKind::SessionPicker; }, type_x}, false},
      {"closed with Esc", {open_mention, [](InputState& in) { in.dismiss_popup(); }}, false},
      {"closed with Esc, typed", {open_mention, [](InputState& in) { in.dismiss_popup(); }, type_x}, true},
      {"closed with Esc, typed and taken back",
       {open_mention, [](InputState& in) { in.dismiss_popup(); }, type_x, backspace},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputState input;
    input.textarea.insert_text("#a");
    (void)input.popup_due();
    for (const Step& step : c.steps) step(input);
    EXPECT_EQ(input.popup_due(), c.due);
  }
}

}  // namespace
}  // namespace zarn::tui::app
