/*
 * Drives custom commands by key presses against a session whose agents give scripted answers. The
 * test plays the main loop itself: Enter only queues, run_custom_command starts the waiting
 * command, finish_idle_wait sees its shell step through, and run_until_idle lets the agents
 * answer. Results are read from the history, the pending list, the input history and the screen.
 * Where a test must act in the middle of a shell step, it first waits for the step's label, and
 * most such steps are held by a gate file until the test creates it.
 */
#include "tui/app/custom_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
  // Writes straight into the app's map under the command's name, so adding a name twice replaces
  // the first. No command file is read.
  void add(const std::string& name, std::string body, std::string description = "") {
    app().custom_commands[name] = core::custom_command::CustomCommand{
        .name = name, .description = std::move(description), .argument_hint = "", .body = std::move(body)};
  }
  // Types the line and sends it; then the main loop's idle step.
  void send(std::string_view line) {
    type(line);
    press(Key::Enter);
    // Returns at once when Enter queued nothing, so a refused line can go through this helper too.
    run_custom_command(app());
    finish_idle_wait();
  }
  // The label is set from the step's thread: waits (up to 10 s) for it, taking what it hands back.
  void wait_for_label(const std::string& label) {
    for (int i = 0; i < 1000 && app().idle_wait && app().idle_wait->label() != label; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The label is read through the wait, so a missing one must end the helper here. It ends only
    // the helper: the calling test goes on.
    ASSERT_TRUE(app().idle_wait);
    EXPECT_EQ(app().idle_wait->label(), label);
  }
  // Gives "" for an empty history, so callers can compare without a check. The last entry may be
  // an agent's answer as well as a sent message.
  std::string last_message() { return app().history().empty() ? "" : app().history().back().content; }
  std::vector<std::string> popup_names() {
    refresh_popup(app());
    std::vector<std::string> out;
    for (const auto& item : app().input.popup.items) out.push_back(item.name + " " + item.description);
    return out;
  }
};

TEST_F(CustomCommandTest, HelpAndThePopupListThemAfterTheBuiltinsUnlessABuiltinHasTheName) {
  seat("alice", {});
  open();
  add("review:pr", "Review", "Review a pull request");
  add("clear", "Not me", "Shadowed");
  // Without a description the name stands in for it, hence "/greet greet" in both lists.
  add("greet", "Hi");
  // Names sort by character code, where capitals come before small letters, so "Zed" precedes
  // "greet".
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
  // Four commands were added and "clear" is shadowed, so 12 built-ins and 3 custom commands make
  // 15, the custom ones from index 12.
  ASSERT_EQ(names.size(), 15u);
  // The description tells which "clear" is listed: "Shadowed" here would mean the custom one got
  // through.
  EXPECT_EQ(names[0], "/clear Clear the screen (/new)");
  EXPECT_THAT(std::vector<std::string>(names.begin() + 12, names.end()),
              ElementsAre("/Zed capital first", "/greet greet", "/review:pr Review a pull request"));
}

TEST_F(CustomCommandTest, ATypedLineIsABuiltinACustomCommandOrUnknown) {
  using Kind = TypedCommand::Kind;
  add("greet", "Hi $ARGUMENTS");
  add("clear", "Shadowed");

  // The name ends at the first space; the second space and the trailing one fall to the arguments,
  // where trimming removes them.
  const TypedCommand greet = classify_command(app(), "/greet  Bob Carol ");
  EXPECT_EQ(greet.kind, Kind::Custom);
  EXPECT_EQ(greet.name, "greet");
  EXPECT_EQ(greet.arguments, "Bob Carol");

  const TypedCommand compact = classify_command(app(), "/compact keep the plan");
  EXPECT_EQ(compact.kind, Kind::Builtin);
  EXPECT_EQ(compact.builtin.kind, core::SlashCommand::Kind::Compact);
  EXPECT_EQ(compact.builtin.argument, "keep the plan");
  EXPECT_EQ(classify_command(app(), "/clear").kind, Kind::Builtin) << "a built-in wins over its namesake";
  // An alias comes back as the kind of the command it stands for.
  EXPECT_EQ(classify_command(app(), "/new").builtin.kind, core::SlashCommand::Kind::Clear);

  const TypedCommand nope = classify_command(app(), "/nope some args");
  EXPECT_EQ(nope.kind, Kind::Unknown);
  EXPECT_EQ(nope.name, "nope");
  EXPECT_EQ(classify_command(app(), "/GREET").kind, Kind::Unknown) << "names are compared exactly";
  EXPECT_EQ(classify_command(app(), "/greeting").kind, Kind::Unknown);
  // The slash alone still has a valid, empty rest, so the name is empty and matches neither a
  // built-in nor a custom command.
  const TypedCommand bare = classify_command(app(), "/");
  EXPECT_EQ(bare.kind, Kind::Unknown);
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.arguments, "");
}

TEST_F(CustomCommandTest, WithoutCustomCommandsHelpHasNoHeading) {
  seat("alice", {});
  open();
  // The map is not empty here, but its one command shares a built-in's name. The heading must
  // depend on the filtered list, not on the map.
  add("help", "shadowed");
  type("/help");
  press(Key::Enter);
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("Custom commands:")));
}

TEST_F(CustomCommandTest, ATypedCommandIsRememberedAsTypedAndSendsItsShellStepsResult) {
  seat("alice", {says("hello")});
  open();
  // The shell works out 6*7, so "shell-42" in the message shows that the marker was run and not
  // sent as text. $1 takes "Bob" alone, $ARGUMENTS both words.
  add("greet", "Greet $1 (all: $ARGUMENTS) from !`echo shell-$((6*7))`");
  type("/greet Bob Carol");
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "");
  EXPECT_EQ(app().input.input_history.entries, std::vector<std::string>{"/greet Bob Carol"});
  EXPECT_TRUE(app().history().empty()) << "sent by the main loop, not by the key";
  run_custom_command(app());
  finish_idle_wait();
  EXPECT_EQ(last_message(), "Greet Bob (all: Bob Carol) from shell-42");
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("Greet Bob (all: Bob Carol) from shell-42"));
  EXPECT_EQ(app().input.input_history.entries.size(), 1u) << "the expansion is not remembered a second time";
}

TEST_F(CustomCommandTest, AMarkerTypedInTheArgumentsIsText) {
  seat("alice", {says("ok")});
  open();
  // The body has a marker of its own, so the shell step does run; the typed marker must stay text
  // both in the message and where $1 puts it inside the command.
  add("greet", "Greet $ARGUMENTS and !`echo $1`");
  const std::filesystem::path touched = project().path() / "pwned";
  send("/greet !`touch " + touched.string() + "`");
  // Position 0 makes this a check of how the message starts: the typed marker arrives unchanged.
  EXPECT_EQ(last_message().find("Greet !`touch "), 0u) << last_message();
  run_until_idle();
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST_F(CustomCommandTest, UnknownWordsAndEmptyResultsSendNothing) {
  seat("alice", {says("ok")});
  open();
  // The command prints a bare line break, so only whitespace is left and trimming empties the
  // message.
  add("blank", "  !`printf '\\n'`  ");
  send("/nope some args");
  EXPECT_EQ(screen(), "Unknown command: /nope\n\n");
  EXPECT_TRUE(app().input.input_history.entries.empty());
  send("/blank now");
  EXPECT_TRUE(app().history().empty());
  EXPECT_FALSE(app().busy());
  // A known command is remembered even when it sends nothing; the unknown line sent before it is
  // not.
  EXPECT_EQ(app().input.input_history.entries, std::vector<std::string>{"/blank now"});
}

TEST_F(CustomCommandTest, PickedFromThePopupItRunsWithoutArgumentsAndIsNotRemembered) {
  seat("alice", {says("ok")});
  open();
  add("greet", "Greet [$ARGUMENTS] @alice");
  // "/gre" names no command, so what Enter runs here can only come from the popup's selection.
  type("/gre");
  refresh_popup(app());
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "");
  run_custom_command(app());
  finish_idle_wait();
  // The brackets show that $ARGUMENTS became empty text and was not left standing in the message.
  EXPECT_EQ(last_message(), "Greet [] @alice");
  EXPECT_TRUE(app().input.input_history.entries.empty());
}

// Picked from the popup while an agent works, each command waits in the pending list, in the
// order picked, and runs once the answers before it are done; one that sends nothing lets the
// next go at once.
TEST_F(CustomCommandTest, PickedWhileAnAgentWorksEachCommandWaitsInThePendingListInOrder) {
  // One answer for the typed message and one each for "Greet" and "Thank"; "/blank" sends nothing
  // and uses none.
  seat("alice", {says("first"), says("second"), says("third")});
  open();
  add("greet", "Greet");
  add("blank", "  ");
  add("thank", "Thank");
  type("@alice one");
  press(Key::Enter);
  ASSERT_TRUE(app().busy());
  for (const char* typed : {"/gre", "/bla", "/tha"}) {
    type(typed);
    refresh_popup(app());
    press(Key::Enter);
    EXPECT_EQ(app().input.textarea.text(), "") << typed;
  }
  EXPECT_EQ(app().pending_messages, (std::deque<std::string>{"/greet", "/blank", "/thank"}));
  // The agent is still busy and the picks went to the pending list, so this call has nothing to
  // send.
  run_custom_command(app());
  EXPECT_NE(last_message(), "Greet");
  for (const char* sent : {"Greet", "Thank"}) {
    run_until_idle();
    run_custom_command(app());
    finish_idle_wait();
    // Needed in the second round: the first call takes "/blank", whose empty expansion moves
    // "/thank" into the slot, and this one sends it. In the first round the slot is already empty.
    run_custom_command(app());
    EXPECT_EQ(last_message(), sent);
  }
  run_until_idle();
  EXPECT_TRUE(app().pending_messages.empty());
  EXPECT_FALSE(app().custom_command_text.has_value());
  EXPECT_THAT(screen(), HasSubstr("third"));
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
  EXPECT_EQ(app().input.textarea.text(), "/nope x");
  // The refused line is still in the editor, and "/greet Bob" would otherwise be typed onto its
  // end.
  app().input.reset();
  type("/greet Bob");
  press(Key::Enter);
  EXPECT_EQ(app().pending_messages, std::deque<std::string>{"/greet Bob"});
  EXPECT_EQ(app().input.textarea.text(), "");
  run_until_idle();
  run_custom_command(app());
  finish_idle_wait();
  EXPECT_EQ(last_message(), "Greet Bob");
  run_until_idle();
  EXPECT_THAT(screen(), HasSubstr("second"));
  // Both accepted lines are remembered in the order typed; "/nope x" is missing.
  EXPECT_EQ(app().input.input_history.entries, (std::vector<std::string>{"@alice one", "/greet Bob"}));
}


// While the shell step runs, keys edit the input as typed and Enter queues the message, as while
// an answer streams; Esc ends the step: its command sends nothing, the queued message goes.
TEST_F(CustomCommandTest, EscStopsTheShellStepAndTheMessageQueuedMeanwhileGoes) {
  seat("alice", {says("answer")});
  open();
  // Far longer than the test should take, so the step is still running when Esc arrives.
  add("slow", "@alice !`sleep 30`");
  type("/slow");
  press(Key::Enter);
  run_custom_command(app());
  // Makes sure the command has been started, so that Esc interrupts a running step and not one
  // about to begin.
  wait_for_label("Running `sleep 30`");
  type("@alice hi");
  press(Key::Enter);
  EXPECT_EQ(app().input.textarea.text(), "");
  EXPECT_THAT(app().pending_messages, ElementsAre("@alice hi"));
  EXPECT_TRUE(app().history().empty());
  press(Key::Esc);
  finish_idle_wait();
  EXPECT_THAT(screen(), ::testing::StartsWith("  \u2717 Cancelled by user (ESC)\n\n"));
  run_until_idle();
  // The queued message and its answer; the stopped command left no entry.
  ASSERT_EQ(app().history().size(), 2u);
  EXPECT_EQ(app().history().front().content, "@alice hi");
  EXPECT_EQ(last_message(), "answer");
}

// Enter during a shell step is not lost: the message waits and is sent once the command's own
// message has been answered. A command typed meanwhile waits too: the step has the meeting.
TEST_F(CustomCommandTest, EnterDuringAShellStepQueuesTheMessageForAfterTheStep) {
  seat("alice", {says("first answer"), says("second answer")});
  open();
  const std::filesystem::path gate = project().path() / "gate";
  // The command loops until the gate file exists, so the test decides when the step ends and does
  // not depend on timing.
  add("gated", "@alice !`while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; echo stepped`");
  type("/gated");
  press(Key::Enter);
  run_custom_command(app());
  wait_for_label("Running `while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; echo stepped`");
  type("@alice after the step");
  press(Key::Enter);
  EXPECT_THAT(app().pending_messages, ElementsAre("@alice after the step"));
  type("/agents");
  press(Key::Enter);  // a second message cannot wait: the line breaks instead
  EXPECT_EQ(app().input.textarea.text(), "/agents\n");
  EXPECT_TRUE(app().history().empty());
  // Creating the file is what opens the gate; the temporary stream closes it at the end of the
  // statement.
  std::ofstream(gate).put('x');
  finish_idle_wait();
  run_until_idle();
  // Two messages, each followed by its answer, so the sent ones are at 0 and 2.
  ASSERT_EQ(app().history().size(), 4u);
  EXPECT_EQ(app().history()[0].content, "@alice stepped");
  EXPECT_EQ(app().history()[2].content, "@alice after the step");
  EXPECT_EQ(last_message(), "second answer");
}

// A built-in command typed during the step runs once the step is over, not while it has the meeting.
TEST_F(CustomCommandTest, ACommandTypedDuringAShellStepRunsAfterIt) {
  seat("alice", {says("ok")});
  open();
  const std::filesystem::path gate = project().path() / "gate";
  // The loop prints nothing and the body is this marker alone, so the expansion is empty and
  // starts no run. That lets "/clear" go as soon as the step ends.
  add("gated", "!`while [ ! -e " + gate.string() + " ]; do sleep 0.01; done`");
  type("/gated");
  press(Key::Enter);
  run_custom_command(app());
  wait_for_label("Running `while [ ! -e " + gate.string() + " ]; do sleep 0.01; done`");
  type("/clear");
  press(Key::Enter);
  EXPECT_THAT(app().pending_messages, ElementsAre("/clear"));
  EXPECT_THAT(screen(), ::testing::Not(HasSubstr("New session started")));
  std::ofstream(gate).put('x');
  finish_idle_wait();
  EXPECT_THAT(screen(), HasSubstr("New session started"));
  EXPECT_TRUE(app().pending_messages.empty());
}

// Commands run one after another, the status line naming each as it starts.
TEST_F(CustomCommandTest, TheWaitNamesEachCommandAndSendsOnceAllHaveRun) {
  seat("alice", {says("ok")});
  open();
  const std::filesystem::path gate = project().path() / "gate";
  add("two", "@alice !`echo one` !`while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; echo two`");
  type("/two");
  press(Key::Enter);
  run_custom_command(app());
  // The first command ends by itself while the second is held at the gate, so this label shows
  // that the wait moved on to the second.
  wait_for_label("Running `while [ ! -e " + gate.string() + " ]; do sleep 0.01; done; echo two`");
  // "one" is ready by now, yet nothing may be sent until the second marker has its result too.
  EXPECT_TRUE(app().history().empty());
  std::ofstream(gate).put('x');
  finish_idle_wait();
  // Each output takes its marker's place, without the line break that echo adds.
  EXPECT_EQ(app().history().front().content, "@alice one two");
}

}  // namespace
}  // namespace zarn::tui::app
