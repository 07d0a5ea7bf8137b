// The editor's keys as the session dispatches them: line breaks, lines before the input
// history, paste bursts and collapsed pastes up to the message sent, and the input box when its
// rows do not fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tui/app/app_test_support.hpp"
#include "tui/app/completion.hpp"
#include "tui/app/draw_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/state/paste_insert.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/tick.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using platform::terminal::Modifier;
using test_support::says;
using ::testing::HasSubstr;
using ::testing::Not;

class EditorKeysTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  std::string last_sent() { return std::string(app().history().back().content.view()); }
  // Puts "line-0" … "line-{count - 1}" in the editor, the cursor at the start of line `at`.
  void set_lines(int count, int at) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? "\n" : "") + std::string("line-") + std::to_string(i);
    app().input.textarea.set_text(text);
    app().input.textarea.set_cursor(text.find("line-" + std::to_string(at)));
  }
};

TEST_F(EditorKeysTest, EnterWithAModifierBreaksTheLine) {
  seat("alice", {});
  open();
  const struct {
    const char* name;
    platform::terminal::KeyEvent key;
  } rows[] = {
      {"Shift+Enter", key_event(Key::Enter, Modifier::Shift)},
      {"Alt+Enter", key_event(Key::Enter, Modifier::Alt)},
      {"Ctrl+Enter", key_event(Key::Enter, Modifier::Ctrl)},
      {"Ctrl+J", char_event(U'j', Modifier::Ctrl)},
  };
  for (const auto& row : rows) {
    app().input.reset();
    type("line1");
    press(row.key);
    type("line2");
    EXPECT_EQ(app().input.textarea.text(), "line1\nline2") << row.name;
    EXPECT_FALSE(app().busy()) << row.name;
  }
  // With a popup open as well: the key breaks the line instead of accepting the selection.
  const char* const typed[] = {"/cl", "@al"};
  for (const auto& row : rows) {
    for (const char* start : typed) {
      SCOPED_TRACE(std::string(row.name) + " after " + start);
      app().input.reset();
      type(start);
      refresh_popup(app());  // as the frame after the key does
      ASSERT_TRUE(app().input.popup.shown());
      clock().advance(150ms);
      press(row.key);
      EXPECT_EQ(app().input.textarea.text(), std::string(start) + "\n");
      EXPECT_FALSE(app().busy());
      EXPECT_THAT(screen(), Not(HasSubstr("New session started")));
    }
  }
}

// Up and Down move between the lines of a message; only on its first (last) line do they walk
// the input history.
TEST_F(EditorKeysTest, UpAndDownMoveByLinesBeforeTheHistory) {
  seat("alice", {});
  open();
  app().input.input_history.entries = {"older"};
  set_lines(3, 1);
  press(Key::Up);
  EXPECT_EQ(app().input.textarea.cursor_line_and_column().line, 0u);
  EXPECT_EQ(app().input.textarea.text(), "line-0\nline-1\nline-2") << "Up on the second line recalled the history";
  press(Key::Down);
  press(Key::Down);
  EXPECT_EQ(app().input.textarea.cursor_line_and_column().line, 2u);
  press(Key::Down);  // on the last line, not browsing: nothing to walk forward to
  EXPECT_EQ(app().input.textarea.text(), "line-0\nline-1\nline-2");
  app().input.textarea.set_cursor(0);
  press(Key::Up);
  EXPECT_EQ(app().input.textarea.text(), "older");
}

// Keys as fast as a paste, a CR among them, go in as one paste once quiet: nothing is sent, and
// nothing is drawn until the burst settles. Switched off, the same keys send at the CR.
TEST_F(EditorKeysTest, FastKeysWithACarriageReturnSendNothing) {
  seat("alice", {says("ok")});
  open();
  type_fast("line1\rline2");
  ASSERT_TRUE(draw_app(app(), terminal()));
  EXPECT_THAT(backend().take(), Not(HasSubstr("line"))) << "a draw during the burst";
  clock().advance(9ms);
  tick(app(), clock().now_monotonic());  // settles the burst before the next draw
  EXPECT_EQ(app().input.textarea.text(), "line1\nline2");
  ASSERT_TRUE(draw_app(app(), terminal()));
  EXPECT_THAT(screen(), HasSubstr("line2"));
  EXPECT_FALSE(app().busy());
  clock().advance(50ms);
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "line1\nline2\n") << "an Enter just after a burst belongs to it";
  press(Key::Backspace);
  clock().advance(150ms);
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  EXPECT_EQ(last_sent(), "line1\nline2");
  run_until_idle();

  app().input.paste_burst = PasteBurst(false);
  type_fast("@alice a\rb");
  EXPECT_EQ(last_sent(), "@alice a") << "with detection off the CR is Enter";
  run_until_idle();
}

// A long paste shows as a placeholder that Backspace takes whole; the message carries the text.
TEST_F(EditorKeysTest, ACollapsedPasteIsSentWhole) {
  seat("alice", {says("ok"), says("ok")});
  open();
  const std::string pasted(150, 'p');
  type("@alice look: ");
  app().input.insert_paste(pasted);
  type(" ok");
  EXPECT_EQ(app().input.textarea.text(), "@alice look: [Pasted text #1 (150 chars)] ok");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  EXPECT_EQ(last_sent(), "@alice look: " + pasted + " ok");
  EXPECT_TRUE(app().input.pasted_texts().empty());
  run_until_idle();

  type("@alice ");
  app().input.insert_paste(std::string(101, 'q'));
  EXPECT_EQ(app().input.textarea.text(), "@alice [Pasted text #1 (101 chars)]") << "numbering starts again";
  press(Key::Backspace);
  EXPECT_EQ(app().input.textarea.text(), "@alice ");
}

// A paste arriving as keys while a popup is open: its CRs break lines instead of running the
// popup's command or taking half the paste; the message waits for a person's Enter.
TEST_F(EditorKeysTest, FastKeysWithAPopupOpenRunNothing) {
  seat("alice", {says("ok")});
  open();
  const struct {
    const char* typed;  // at a person's pace, opening the popup
    const char* fast;
    const char* text;
    bool sends;  // whether a person's Enter then sends it to the agents
  } rows[] = {
      {"/", "clear the cache\rand more", "/clear the cache\nand more", false},
      {"", "/exit\r", "/exit\n", false},
      {"@", "alice line1\rline2", "@alice line1\nline2", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fast);
    app().input.reset();
    type(row.typed);
    refresh_popup(app());  // as the frame after the key does
    EXPECT_EQ(app().input.popup.shown(), *row.typed != '\0');
    type_fast(row.fast);
    settle();
    EXPECT_EQ(app().input.textarea.text(), row.text);
    EXPECT_FALSE(app().busy());
    EXPECT_FALSE(app().should_quit);
    EXPECT_THAT(screen(), Not(HasSubstr("New session started")));
    EXPECT_TRUE(app().history().empty());
    if (!row.sends) continue;
    clock().advance(150ms);
    press(Key::Enter);
    ASSERT_TRUE(app().busy());
    EXPECT_EQ(last_sent(), row.text);
    run_until_idle();
  }
}

// The Enter that ends a paste may come after the burst has gone into the editor and opened the
// popup for it; inside the newline window it still breaks the line.
TEST_F(EditorKeysTest, AnEnterSoonAfterAPasteBreaksTheLineUnderAPopup) {
  seat("alice", {});
  open();
  type_fast("/clear");
  settle();
  refresh_popup(app());
  ASSERT_TRUE(app().input.popup.shown());
  clock().advance(30ms);
  press_now(key_event(Key::Enter));
  EXPECT_EQ(app().input.textarea.text(), "/clear\n");
  EXPECT_THAT(screen(), Not(HasSubstr("New session started")));
}

// A collapsed paste cut and yanked back is the paste again, each copy of it.
TEST_F(EditorKeysTest, AKilledPlaceholderYankedBackSendsItsPaste) {
  seat("alice", {says("ok")});
  open();
  const std::string pasted(150, 'p');
  type("@alice look: ");
  app().input.insert_paste(pasted);
  press(char_event(U'w', Modifier::Ctrl));
  EXPECT_EQ(app().input.textarea.text(), "@alice look: ");
  press(char_event(U'y', Modifier::Ctrl));
  press(char_event(U'y', Modifier::Ctrl));
  EXPECT_EQ(app().input.textarea.text(), "@alice look: [Pasted text #1 (150 chars)][Pasted text #1 (150 chars)]");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  EXPECT_EQ(last_sent(), "@alice look: " + pasted + pasted);
  run_until_idle();
}

TEST_F(EditorKeysTest, ViewportHeights) {
  seat("alice", {});
  open();
  EXPECT_EQ(viewport_height(app(), 80), 4);
  app().live.run_started_at = clock().now_monotonic();
  app().pending_messages = {"@alice a", "@alice b"};
  EXPECT_EQ(viewport_height(app(), 80), 8);
  app().input.popup.kind = PopupKind::SlashCommand;
  app().input.popup.items = {{"/a", ""}, {"/b", ""}, {"/c", ""}, {"/d", ""}, {"/e", ""}};
  app().input.popup.filtered = {0, 1, 2, 3, 4};
  EXPECT_EQ(viewport_height(app(), 80), 9) << "the pending list gives way to the popup";
}

// A 50-line message on a 24-row screen: the viewport is capped, the input box scrolls to the
// cursor's row, and the rules and the footer stay.
TEST_F(EditorKeysTest, ALongInputKeepsTheCursorRowAndTheFooter) {
  seat("alice", {});
  open();
  set_lines(50, 25);
  ASSERT_TRUE(draw_app(app(), terminal()));
  const std::string drawn = screen();
  EXPECT_THAT(drawn, HasSubstr("line-25"));
  EXPECT_THAT(drawn, HasSubstr("suggest · auto-compact"));
  EXPECT_THAT(drawn, Not(HasSubstr("line-26"))) << "the cursor's row is the box's last";
  // Half the screen: 12 rows, of which the rules and the footer take 3.
  EXPECT_THAT(drawn, HasSubstr("line-17"));
  EXPECT_THAT(drawn, Not(HasSubstr("line-16")));
}

}  // namespace
}  // namespace zarn::tui::app
