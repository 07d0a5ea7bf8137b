#include "tui/app/custom_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>

#include "tui/app/app_test_support.hpp"
#include "tui/app/completion.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::Key;
using test_support::says;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class CustomCommandTest : public ::testing::Test, protected test_support::SessionFixture {
 protected:
  void add(const std::string& name, std::string body, std::string description = "") {
    app().custom_commands[name] = core::custom_command::CustomCommand{
        .name = name, .description = std::move(description), .argument_hint = "", .body = std::move(body)};
  }
  // Types the line and sends it; then the main loop's idle step.
  void send(std::string_view line) {
    type(line);
    press(Key::Enter);
    run_custom_command(app());
  }
  std::string last_message() { return app().history().empty() ? "" : app().history().back().content; }
  std::vector<std::string> popup_names() {
    refresh_popup(app());
    std::vector<std::string> out;
    for (const auto& item : app().popup.items) out.push_back(item.name + " " + item.description);
    return out;
  }
};

TEST_F(CustomCommandTest, HelpAndThePopupListThemAfterTheBuiltinsUnlessABuiltinHasTheName) {
  seat("alice", {});
  open();
  add("review:pr", "Review", "Review a pull request");
  add("clear", "Not me", "Shadowed");
  add("greet", "Hi");
  add("Zed", "Z", "capital first");
  type("/help");
  press(Key::Enter);
  EXPECT_THAT(screen(), EndsWith("  /exit       Exit the program (/quit)\n"
                                 "Custom commands:\n"
                                 "  /Zed        capital first\n"
                                 "  /greet      greet\n"
                                 "  /review:pr  Review a pull request\n"
                                 "Keys:\n"
                                 "  Alt+Enter   Line break in every terminal, as Ctrl+J\n"
                                 "  Shift+Enter Line break where the terminal tells it from Enter, else it sends\n\n"));

  type("/");
  const std::vector<std::string> names = popup_names();
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names[0], "/clear Clear the screen (/new)");
  EXPECT_THAT(std::vector<std::string>(names.begin() + 12, names.end()),
              ElementsAre("/Zed capital first", "/greet greet", "/review:pr Review a pull request"));
}

TEST_F(CustomCommandTest, WithoutCustomCommandsHelpHasNoHeading) {
  seat("alice", {});
  open();
  add("help", "shadowed");
  type("/help");
  press(Key::Enter);
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("Custom commands:")));
}

TEST_F(CustomCommandTest, ATypedCommandIsRememberedAsTypedAndSendsItsShellStepsResult) {
  seat("alice", {says("hello")});
  open();
  add("greet", "Greet $1 (all: $ARGUMENTS) from !`echo shell-$((6*7))`");
  type("/greet Bob Carol");
  press(Key::Enter);
  EXPECT_EQ(app().textarea.text(), "");
  EXPECT_EQ(app().input_history.entries, std::vector<std::string>{"/greet Bob Carol"});
  EXPECT_TRUE(app().history().empty()) << "sent by the main loop, not by the key";
  run_custom_command(app());
  EXPECT_EQ(last_message(), "Greet Bob (all: Bob Carol) from shell-42");
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("Greet Bob (all: Bob Carol) from shell-42"));
  EXPECT_EQ(app().input_history.entries.size(), 1u) << "the expansion is not remembered a second time";
}

TEST_F(CustomCommandTest, AMarkerTypedInTheArgumentsIsText) {
  seat("alice", {says("ok")});
  open();
  add("greet", "Greet $ARGUMENTS and !`echo $1`");
  const std::filesystem::path touched = project().path() / "pwned";
  send("/greet !`touch " + touched.string() + "`");
  EXPECT_EQ(last_message().find("Greet !`touch "), 0u) << last_message();
  run_until_idle();
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST_F(CustomCommandTest, UnknownWordsAndEmptyResultsSendNothing) {
  seat("alice", {says("ok")});
  open();
  add("blank", "  !`printf '\\n'`  ");
  send("/nope some args");
  EXPECT_EQ(screen(), "Unknown command: /nope\n\n");
  EXPECT_TRUE(app().input_history.entries.empty());
  send("/blank now");
  EXPECT_TRUE(app().history().empty());
  EXPECT_FALSE(app().busy());
  EXPECT_EQ(app().input_history.entries, std::vector<std::string>{"/blank now"});
}

TEST_F(CustomCommandTest, PickedFromThePopupItRunsWithoutArgumentsAndIsNotRemembered) {
  seat("alice", {says("ok")});
  open();
  add("greet", "Greet [$ARGUMENTS] @alice");
  type("/gre");
  refresh_popup(app());
  press(Key::Enter);
  EXPECT_EQ(app().textarea.text(), "");
  run_custom_command(app());
  EXPECT_EQ(last_message(), "Greet [] @alice");
  EXPECT_TRUE(app().input_history.entries.empty());
}

TEST_F(CustomCommandTest, WhileAnAgentWorksTheCommandWaitsForTheEndOfTheRun) {
  seat("alice", {says("first"), says("second")});
  open();
  add("greet", "Greet");
  type("@alice one");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  type("/gre");
  refresh_popup(app());
  press(Key::Enter);
  run_custom_command(app());
  EXPECT_TRUE(app().custom_command_text.has_value());
  EXPECT_NE(last_message(), "Greet");
  run_until_idle();
  run_custom_command(app());
  EXPECT_EQ(last_message(), "Greet");
  run_until_idle();
  EXPECT_FALSE(app().custom_command_text.has_value());
}

// Typed in full while an agent works, the command waits like a message and runs after the run;
// an unknown one is named and stays in the editor.
TEST_F(CustomCommandTest, TypedWhileAnAgentWorksTheCommandWaitsAsThePendingMessage) {
  seat("alice", {says("first"), says("second")});
  open();
  add("greet", "Greet $ARGUMENTS");
  type("@alice one");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  type("/nope x");
  press(Key::Enter);
  EXPECT_THAT(screen(), HasSubstr("Unknown command: /nope"));
  EXPECT_EQ(app().textarea.text(), "/nope x");
  reset_input(app());
  type("/greet Bob");
  press(Key::Enter);
  EXPECT_EQ(app().pending_messages, std::deque<std::string>{"/greet Bob"});
  EXPECT_EQ(app().textarea.text(), "");
  run_until_idle();
  run_custom_command(app());
  EXPECT_EQ(last_message(), "Greet Bob");
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("second"));
  EXPECT_EQ(app().input_history.entries, (std::vector<std::string>{"@alice one", "/greet Bob"}));
}

}  // namespace
}  // namespace zarn::tui::app
