#include "tui/app/completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tui/app/app_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/state/input_state_test_support.hpp"
#include "tui/app/submit.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TriggerToken, WhereAQueryStartsAndEnds) {
  struct Case {
    const char* text;
    char trigger;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"hi @al", '@', "al"},   {"hi @", '@', ""},       {"x@al", '@', std::nullopt},
      {"@bob and", '@', std::nullopt}, {"@a\tb", '@', "a\tb"},  {"#bo", '#', "bo"},
      {"no trigger", '@', std::nullopt}, {"é @x", '@', "x"},   {"\u00a0@x", '@', "x"},  // any white space before
  };
  for (const Case& c : cases) {
    TextArea editor;
    editor.set_text(c.text);
    EXPECT_EQ(find_trigger_token(editor, c.trigger), c.query) << c.text;
  }
}

TEST(TriggerToken, ReplacingTakesTheWholeTokenPastTheCursor) {
  TextArea inside;
  inside.set_text("say @bob and");
  inside.set_cursor(6);  // inside the token: "say @b|ob and"
  ASSERT_EQ(find_trigger_token(inside, '@'), "b");
  EXPECT_EQ(replace_trigger_token(inside, '@', "@bobby "), 4u);
  EXPECT_EQ(inside.text(), "say @bobby  and");
  EXPECT_EQ(inside.cursor(), 11u);
  TextArea none;
  none.set_text("x@bob");
  EXPECT_EQ(replace_trigger_token(none, '@', "@y "), std::nullopt);
  EXPECT_EQ(none.text(), "x@bob");
}

TEST(CommandPopup, FiltersIgnoringCase) {
  CompletionPopup popup;
  for (const char* name : {"/clear", "/compact", "/help"}) popup.items.push_back({name, ""});
  filter_command_popup(popup, "/co");
  EXPECT_THAT(popup.filtered, ElementsAre(1));
  filter_command_popup(popup, "/COMPACT");
  EXPECT_THAT(popup.filtered, ElementsAre(1));
  filter_command_popup(popup, "");
  EXPECT_THAT(popup.filtered, ElementsAre(0, 1, 2));
  popup.selected = 2;
  filter_command_popup(popup, "/c");  // the selection is kept in range
  EXPECT_EQ(popup.selected, 1u);
  filter_command_popup(popup, "/x");
  EXPECT_TRUE(popup.filtered.empty());
  EXPECT_EQ(popup.selected, 0u);
}

class CompletionTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  // Each key followed by the popup's refresh, as the frame after it does.
  void type(std::string_view text) {
    for (const char c : text) {
      SessionFixture::type(std::string(1, c));
      refresh_popup(app());
    }
  }
  void press(Key key) {
    SessionFixture::press(key);
    refresh_popup(app());
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& item : app().input.popup.visible()) out.push_back(item.name);
    return out;
  }
};

TEST_F(CompletionTest, SlashCommandsOpenOnALineThatStartsWithASlash) {
  seat("alice", {});
  open();
  type("/");
  EXPECT_EQ(app().input.popup.kind, PopupKind::SlashCommand);
  EXPECT_EQ(names().size(), 12u);
  type("co");
  EXPECT_THAT(names(), ElementsAre("/compact"));
  type("mpact now");
  EXPECT_FALSE(app().input.popup.shown());

  app().input.textarea.set_text("/help\nmore");
  refresh_popup(app());
  EXPECT_FALSE(app().input.popup.shown()) << "a text of several lines is no command";
}

TEST_F(CompletionTest, EnterRunsTheCommandPickedAndTabOnlyFillsItIn) {
  seat("alice", {});
  open();
  type("/he");
  press(Key::Enter);
  EXPECT_THAT(screen(), HasSubstr("Available commands:\n"));
  EXPECT_EQ(app().input.textarea.text(), "");
  EXPECT_TRUE(app().input.input_history.entries.empty()) << "a picked command is not remembered";

  type("/st");
  press(Key::Tab);
  EXPECT_EQ(app().input.textarea.text(), "/stats ");
  EXPECT_EQ(screen(), "");
}

TEST_F(CompletionTest, AgentsCompleteAfterAnAtOrAHash) {
  seat("alice", {});
  seat("bob", {});
  open();
  type("hey @");
  EXPECT_EQ(app().input.popup.kind, PopupKind::Mention);
  EXPECT_THAT(names(), ElementsAre("all", "alice", "bob"));
  EXPECT_EQ(app().input.popup.visible()[1].description, "Agent alice (scripted/m)");
  press(Key::Up);  // wraps to the last
  EXPECT_EQ(app().input.popup.selected, 2u);
  press(Key::Down);
  EXPECT_EQ(app().input.popup.selected, 0u);
  type("b");
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "hey @bob ");
  EXPECT_FALSE(app().input.popup.shown());

  app().input.textarea.set_text("");
  type("#a");
  EXPECT_EQ(app().input.popup.kind, PopupKind::Whisper);
  EXPECT_THAT(names(), ElementsAre("alice"));
  handle_key(app(), key_event(Key::Esc));
  refresh_popup(app());
  EXPECT_FALSE(app().input.popup.shown()) << "a dismissed popup stays closed while the text stands";
  EXPECT_EQ(app().input.textarea.text(), "#a");
  press(Key::Left);
  EXPECT_FALSE(app().input.popup.shown()) << "moving the cursor opens no popup";
  press(Key::End);
  type("l");
  EXPECT_TRUE(app().input.popup.shown()) << "typed again: the popup follows the text again";

  app().input.textarea.set_text("");
  type("x@");
  EXPECT_FALSE(app().input.popup.shown());
}

// An accepted name is one unit: the space after it goes first, then the name whole.
TEST_F(CompletionTest, AnAcceptedMentionIsOneElement) {
  seat("alice", {});
  seat("bob", {});
  open();
  type("hi @bo");
  press(Key::Tab);
  EXPECT_EQ(app().input.textarea.text(), "hi @bob ");
  EXPECT_EQ(app().input.textarea.cursor(), 8u);
  ASSERT_EQ(app().input.textarea.elements().size(), 1u);
  EXPECT_EQ(app().input.textarea.elements()[0].start, 3u);
  EXPECT_EQ(app().input.textarea.elements()[0].end, 7u);
  press(Key::Backspace);
  EXPECT_EQ(app().input.textarea.text(), "hi @bob");
  press(Key::Backspace);
  EXPECT_EQ(app().input.textarea.text(), "hi ");
  type("#al");
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "hi #alice ");
  EXPECT_EQ(app().input.textarea.elements().size(), 1u);
}

// Enter on the command popup runs a command only once the user chose one: by typing its name
// (or a start only it has) or by moving the selection. A lone "/" is sent as typed.
TEST_F(CompletionTest, EnterRunsOnlyACommandTheUserChose) {
  seat("alice", {});
  open();
  const std::string first_id = app().meeting->session_id();
  type("/");
  ASSERT_EQ(app().input.popup.visible().front().name, "/clear");
  press(Key::Enter);
  EXPECT_THAT(screen(), HasSubstr("Unknown command: /\n"));
  EXPECT_EQ(app().meeting->session_id(), first_id) << "a lone / and Enter started a new session";

  type("/c");
  press(Key::Enter);
  EXPECT_THAT(screen(), HasSubstr("Unknown command: /c\n")) << "/c starts two commands";
  type("/CO");
  press(Key::Enter);
  EXPECT_THAT(screen(), Not(HasSubstr("Unknown command"))) << "only /compact starts with /co";
  EXPECT_EQ(app().input.textarea.text(), "");

  type("/");
  press(Key::Down);
  press(Key::Up);
  press(Key::Enter);
  EXPECT_THAT(screen(), HasSubstr("New session started"));
}

// The rest of a word and a popup key can come in one read after the popup was drawn: the key acts
// on the list as the whole text makes it. An Enter in that read is the paste's line break; the
// person's Enter after it runs the command or sends the message.
TEST_F(CompletionTest, ThePopupIsBroughtUpToDateBeforeAKey) {
  seat("alice", {});
  seat("bob", {test_support::says("hello")});
  open();
  type("/");
  ASSERT_EQ(app().input.popup.visible().size(), 12u);
  type_fast("exi");
  press_now(key_event(Key::Tab));
  EXPECT_EQ(app().input.textarea.text(), "/exit ") << "Tab took /clear from the list as drawn";

  app().input.reset();
  type("/");
  type_fast("exit\r");
  settle();
  EXPECT_FALSE(app().should_quit) << "the Enter of a paste ran the command";
  EXPECT_EQ(app().input.textarea.text(), "/exit\n");
  clock().advance(150ms);
  press(Key::Enter);
  EXPECT_TRUE(app().should_quit);

  app().should_quit = false;
  app().input.reset();
  type("@");
  ASSERT_EQ(app().input.popup.kind, PopupKind::Mention);
  type_fast("bob hi\r");
  settle();
  EXPECT_FALSE(app().busy()) << "the Enter of a paste sent the message";
  clock().advance(150ms);
  press(Key::Enter);
  ASSERT_TRUE(app().busy()) << "the message was not sent; editor: " << app().input.textarea.text();
  EXPECT_EQ(running_agent(), "bob");
  EXPECT_EQ(std::string(app().history().back().content.view()), "@bob hi");
  run_until_idle();
}

TEST_F(CompletionTest, UpAndDownWalkTheInputHistory) {
  seat("alice", {test_support::says("ok")});
  open();
  press(Key::Up);  // nothing to recall
  EXPECT_EQ(app().input.textarea.text(), "");
  app().input.input_history.entries = {"a", "b"};
  type("draft");
  press(Key::Up);
  EXPECT_EQ(app().input.textarea.text(), "b");
  press(Key::Up);
  EXPECT_EQ(app().input.textarea.text(), "a");
  press(Key::Up);  // the oldest stays
  EXPECT_EQ(app().input.textarea.text(), "a");
  press(Key::Down);
  EXPECT_EQ(app().input.textarea.text(), "b");
  press(Key::Down);
  EXPECT_EQ(app().input.textarea.text(), "draft");
  EXPECT_FALSE(InputStateProbe::walking_history(app().input));
}

// A recalled entry is no typing: a mention or a command at its end opens no popup, so Up and
// Down walk on and Enter sends it; the popup comes back once the user types.
TEST_F(CompletionTest, ARecalledEntryOpensNoPopupUntilTheUserTypes) {
  seat("alice", {test_support::says("ok")});
  open();
  app().input.input_history.entries = {"/comp", "hi @al", "hi @alice"};
  for (const Key key : {Key::Up, Key::Up, Key::Up, Key::Down}) {
    press(key);
    EXPECT_FALSE(app().input.popup.shown()) << app().input.textarea.text();
  }
  EXPECT_EQ(app().input.textarea.text(), "hi @al");
  type("i");
  EXPECT_EQ(app().input.popup.kind, PopupKind::Mention);
  EXPECT_THAT(names(), ElementsAre("alice"));

  app().input.reset();
  refresh_popup(app());
  press(Key::Up);
  ASSERT_EQ(app().input.textarea.text(), "hi @alice");
  press(Key::Enter);
  ASSERT_TRUE(app().busy()) << "not sent; editor: " << app().input.textarea.text();
  EXPECT_EQ(std::string(app().history().back().content.view()), "hi @alice");
  run_until_idle();
}

// Moving the cursor onto a mention, as Up into the line above does, is no typing: no popup opens,
// and Enter sends the message as it stands instead of completing the name a second time.
TEST_F(CompletionTest, MovingOntoAMentionOpensNoPopup) {
  seat("alice", {test_support::says("ok")});
  open();
  type("@alice line1");
  SessionFixture::press(key_event(Key::Enter, platform::terminal::Modifier::Alt));
  refresh_popup(app());
  type("line2");
  for (const Key key : {Key::Up, Key::Left, Key::Left, Key::Home, Key::Right}) {
    press(key);
    EXPECT_FALSE(app().input.popup.shown()) << "cursor at " << app().input.textarea.cursor();
  }
  press(Key::Enter);
  ASSERT_TRUE(app().busy()) << "not sent; editor: " << app().input.textarea.text();
  EXPECT_EQ(std::string(app().history().back().content.view()), "@alice line1\nline2");
  run_until_idle();

  // An open popup still follows the cursor out of its token, and stays closed coming back.
  type("@al");
  ASSERT_TRUE(app().input.popup.shown());
  press(Key::Home);
  EXPECT_FALSE(app().input.popup.shown());
  press(Key::End);
  EXPECT_FALSE(app().input.popup.shown());
}

TEST_F(CompletionTest, UpBringsBackTheMessageWaitingForTheAgents) {
  seat("alice", {test_support::says("ok")});
  open();
  type("@alice one");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  type("@alice two");
  press(Key::Enter);
  ASSERT_EQ(app().pending_messages.size(), 1u);
  press(Key::Up);
  EXPECT_TRUE(app().pending_messages.empty());
  EXPECT_EQ(app().input.textarea.text(), "@alice two");
  run_until_idle();
}

}  // namespace
}  // namespace zarn::tui::app
