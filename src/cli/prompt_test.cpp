/*
 * Drives the text, select and confirm prompts without a terminal, and checks what they show and
 * what they answer. Most tests press ready-made key events. The PromptKeys tests start one step
 * earlier, with raw bytes that press_reads sends through the real input parser, under a clock
 * moved by hand so that no time-out is waited for. Answers are read only after an Enter has
 * finished the prompt, while views are also checked in between. The last test covers redraw, which
 * turns a frame of lines into terminal output.
 */
#include "cli/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"
#include "platform/terminal/input_parser.hpp"
#include "platform/text/code_points.hpp"

namespace zarn::cli::prompt {
namespace {

namespace terminal = platform::terminal;
using terminal::Modifier;

// Takes only the first code point, so the text must not be empty, and anything after the first
// character is lost.
KeyEvent ch(std::string_view text) { return terminal::char_event((*platform::text::code_points(text).begin()).value); }
const KeyEvent kUp = terminal::key_event(terminal::Key::Up);
const KeyEvent kDown = terminal::key_event(terminal::Key::Down);
const KeyEvent kEnter = terminal::key_event(terminal::Key::Enter);
const KeyEvent kBack = terminal::key_event(terminal::Key::Backspace);

// The keyboard's bytes as the prompts get them: through the terminal's parser, one read each; an
// empty read stands for a pause past the Esc time-out.
Fed press_reads(PromptState& state, const std::vector<std::string>& reads) {
  platform::runtime::ManualClock clock;
  // One parser for all the reads, since it has to keep the unfinished part of a sequence from one
  // read to the next. The clock stands still between non-empty reads, so "\x1b", "[", "B" still
  // make one arrow down.
  terminal::InputParser parser;
  for (const auto& read : reads) {
    std::vector<terminal::InputEvent> events;
    if (read.empty()) {
      // Moving the clock yields no event by itself. flush_timeout makes the parser stop waiting
      // and give out the pending Esc. Without it, the "\x1b" and "b" of the lone Esc row would
      // join into Alt+b, and the answer would be "a", not "ab".
      clock.advance(terminal::InputParser::kPasteTimeout * 2);
      events = parser.flush_timeout(clock.now_monotonic());
    } else {
      events = parser.feed(read, clock.now_monotonic());
    }
    // Reads after an interrupt are not even parsed.
    if (press_all(state, events) == Fed::Interrupted) return Fed::Interrupted;
  }
  return Fed::Going;
}

TEST(PromptKeys, TheTerminalsBytesMoveTypeAndAnswer) {
  struct Row {
    std::string name;
    std::vector<std::string> reads;
    std::string typed;        // what a text prompt took
    std::size_t selected;     // what a select list over four items, the second preselected, took
  };
  // Each row goes to both kinds of prompt, so a key that means something to one must leave the
  // other alone. The list starts at 1 and wraps: up, up, down in application mode goes 0, 3, 0.
  // Bytes 7f and 08 both erase, so "abc" becomes "ab", then "abd", "ab" and "abe". Literals such
  // as "d\x08" "e\r" are split because a hex escape would otherwise take the following "e" as one
  // more digit.
  const std::vector<Row> rows{
      {"arrow up", {"\x1b[A\r"}, "", 0},
      {"arrow down", {"\x1b[B\r"}, "", 2},
      {"application-mode arrows", {"\x1bOA\x1bOA\x1bOB\r"}, "", 0},
      {"arrow with a parameter", {"\x1b[1A\r"}, "", 0},
      {"line feed answers", {"ab\n"}, "ab", 1},
      {"delete and backspace erase", {"abc\x7f", "d\x08" "e\r"}, "abe", 1},
      {"multi-byte characters", {"a\xc3\x9f\r"}, "a\xc3\x9f", 1},
      {"a sequence split across reads", {"\x1b", "[", "B", "\xe2\x9c", "\x85\r"}, "\xe2\x9c\x85", 2},
      {"arrow right does nothing", {"a\x1b[Cb\r"}, "ab", 1},
      {"Ctrl+Up does nothing", {"\x1b[1;5A\r"}, "", 1},
      {"Ctrl+A types nothing", {"a\x01" "b\r"}, "ab", 1},
      {"Alt+x types nothing", {"a\x1bxb\r"}, "ab", 1},
      {"a lone Esc does nothing", {"a\x1b", "", "b\r"}, "ab", 1},
      {"an invalid byte types nothing", {"a\xff" "b\r"}, "ab", 1},
      {"a paste is typed, its line ends are not", {"\x1b[200~p\rq\x1b[201~\r"}, "pq", 1},
  };
  for (const auto& row : rows) {
    // The arguments are the question, the default answer, the validator and whether typing is
    // hidden.
    TextState text("Name", std::nullopt, nullptr, false);
    EXPECT_EQ(press_reads(text, row.reads), Fed::Going) << row.name;
    // A row that leaves the prompt open ends the test here, before its answer is read.
    ASSERT_TRUE(text.finished()) << row.name;
    EXPECT_EQ(text.answer(), row.typed) << row.name;

    // With the filter off, the letters in these rows cannot narrow the list, so only arrows move
    // the choice away from 1.
    SelectState select({.title = "Pick", .items = {"a", "b", "c", "d"}, .selected = 1, .filter = false});
    EXPECT_EQ(press_reads(select, row.reads), Fed::Going) << row.name;
    ASSERT_TRUE(select.finished()) << row.name;
    EXPECT_EQ(select.answer(), row.selected) << row.name;
  }
}

TEST(PromptKeys, CtrlCInterruptsAndWhatFollowsIsDropped) {
  // Ctrl+C in its two forms: the control byte, and the extended key sequence in which 99 is the
  // code of "c" and 5 means Ctrl.
  for (const std::string bytes : {"ab\x03" "c\r", "ab\x1b[99;5uc\r"}) {
    TextState state("Name", std::nullopt, nullptr, false);
    EXPECT_EQ(press_reads(state, {bytes}), Fed::Interrupted);
    EXPECT_FALSE(state.finished());
    EXPECT_EQ(state.view(), std::vector<std::string>{"? Name › ab"});
  }
  // Here Enter comes before Ctrl+C in the same read. The prompt is already answered, and the
  // answer is not taken back.
  TextState answered("Name", std::nullopt, nullptr, false);
  EXPECT_EQ(press_reads(answered, {"ab\r\x03"}), Fed::Going);
  EXPECT_EQ(answered.answer(), "ab");
}

TEST(SelectState, KeysChooseAnItem) {
  struct Row {
    std::string name;
    std::optional<std::size_t> selected;
    bool filter;
    std::vector<KeyEvent> keys;
    // An index into the whole list, even when a filter hides part of it: "ha" leaves one item, and
    // its answer is 2, not 0.
    std::size_t answer;
  };
  // The last row types "z", which matches nothing, so the first Enter is ignored. Backspace brings
  // the list back and the second Enter takes item 0. In the "x" row the cursor is at the top again
  // after Backspace, so down gives 1.
  const std::vector<Row> rows{
      {"enter takes the first without a preselection", std::nullopt, false, {kEnter}, 0},
      {"enter takes the preselected", 2, false, {kEnter}, 2},
      {"down moves", std::nullopt, false, {kDown, kEnter}, 1},
      {"up from the first wraps", std::nullopt, false, {kUp, kEnter}, 3},
      {"down from the last wraps", 3, false, {kDown, kEnter}, 0},
      {"typing filters", std::nullopt, true, {ch("h"), ch("a"), kEnter}, 2},
      {"filter ignores case", std::nullopt, true, {ch("G"), ch("P"), kEnter}, 1},
      {"backspace widens", std::nullopt, true, {ch("x"), kBack, kDown, kEnter}, 1},
      {"typing without a filter does nothing", std::nullopt, false, {ch("h"), kEnter}, 0},
      {"enter on no match waits", std::nullopt, true, {ch("z"), kEnter, kBack, kEnter}, 0},
  };
  for (const auto& row : rows) {
    SelectState state({.title = "Pick",
                       .items = {"claude-opus", "gpt-5.5", "claude-haiku", "gemini"},
                       .selected = row.selected,
                       .filter = row.filter});
    for (const auto& key : row.keys) state.press(key);
    ASSERT_TRUE(state.finished()) << row.name;
    EXPECT_EQ(state.answer(), row.answer) << row.name;
  }
}

// Where the list may not know the answer, a filter that matches nothing is the answer itself.
TEST(SelectState, ATypedAnswerIsTakenOnlyWhereNoItemMatches) {
  // Returns the state as the keys left it, so an unfinished prompt can be examined as well.
  const auto pick = [](std::vector<KeyEvent> keys) {
    SelectState state({.title = "Select model",
                       .items = {"claude-opus", "gpt-5.5"},
                       .selected = 0,
                       .filter = true,
                       .typed_answer = true});
    for (const auto& key : keys) state.press(key);
    return state;
  };
  const auto typed = pick({ch("m"), ch("o"), ch("c"), ch("k")});
  EXPECT_EQ(typed.view(), (std::vector<std::string>{"? Select model › mock", "  (no match; Enter uses \"mock\")"}));
  const auto chosen = pick({ch("m"), ch("o"), ch("c"), ch("k"), kEnter});
  ASSERT_TRUE(chosen.finished());
  // The text is asked for rather than the index, because "mock" has no place in the list.
  EXPECT_EQ(chosen.answer_text(), "mock");
  EXPECT_EQ(chosen.summary(), "✔ Select model · mock");
  // "gp" matches an item, so Enter gives that item and not the two letters typed.
  const auto matched = pick({ch("g"), ch("p"), kEnter});
  ASSERT_TRUE(matched.finished());
  EXPECT_EQ(matched.answer_text(), "gpt-5.5");
  // Backspace on an empty filter changes nothing, and an empty filter matches every item, so the
  // preselected one is taken.
  EXPECT_EQ(pick({kBack, kEnter}).answer_text(), "claude-opus");
}

TEST(SelectState, ViewMarksTheCursorAndSanitisesItems) {
  SelectState state({.title = "Select model", .items = {"a\x1b[31mb", "c"}, .selected = 1, .filter = false});
  EXPECT_EQ(state.view(), (std::vector<std::string>{"? Select model ›", "  ab", "❯ c"}));
  state.press(kEnter);
  EXPECT_EQ(state.summary(), "✔ Select model · c");
}

TEST(TextState, EnterTakesTypedTextOrTheDefault) {
  TextState taken("Name", "gpt", nullptr, false);
  taken.press(kEnter);
  ASSERT_TRUE(taken.finished());
  EXPECT_EQ(taken.answer(), "gpt");

  TextState typed("Name", "gpt", nullptr, false);
  // Typing replaces the default instead of adding to it: "ab", then "a", then "ac".
  for (const auto& key : {ch("a"), ch("b"), kBack, ch("c")}) typed.press(key);
  typed.press(kEnter);
  EXPECT_EQ(typed.answer(), "ac");
}

TEST(TextState, ARefusalIsShownAndTheQuestionStays) {
  // A validator returns the message to show, or nullopt to accept.
  const Validator not_x = [](const std::string& answer) -> std::optional<std::string> {
    if (answer == "x") return "Agent name \"x\" already exists";
    return std::nullopt;
  };
  // The default "x" is itself refused, which shows that it goes through the validator like typed
  // text. Typing "y" afterwards gives "y", not "xy".
  TextState state("Agent name", "x", not_x, false);
  state.press(kEnter);
  EXPECT_FALSE(state.finished());
  EXPECT_EQ(state.view(), (std::vector<std::string>{"? Agent name (x) ›", "✗ Agent name \"x\" already exists"}));
  state.press(ch("y"));
  state.press(kEnter);
  ASSERT_TRUE(state.finished());
  EXPECT_EQ(state.answer(), "y");
}

TEST(TextState, HiddenInputShowsNothingTyped) {
  TextState state("API key", std::nullopt, nullptr, true);
  for (const auto& key : {ch("s"), ch("k")}) state.press(key);
  // Not even the number of characters typed is shown.
  EXPECT_EQ(state.view(), std::vector<std::string>{"? API key ›"});
  state.press(kEnter);
  EXPECT_EQ(state.answer(), "sk");
  EXPECT_EQ(state.summary().find("sk"), std::string::npos);
}

TEST(ConfirmState, YOrNThenEnterAnswers) {
  struct Row {
    bool default_yes;
    std::vector<KeyEvent> keys;
    bool answer;
  };
  // A typed "yes" counts as its "y". In the last row Enter after "q" must not fall back on the
  // default: that would finish the prompt with true, but the answer is the false of the later "n".
  const std::vector<Row> rows{
      {true, {kEnter}, true},
      {false, {kEnter}, false},
      {false, {ch("y"), kEnter}, true},
      {true, {ch("n"), kEnter}, false},
      {false, {ch("Y"), ch("e"), ch("s"), kEnter}, true},
      {true, {ch("q"), kEnter, ch("n"), kEnter}, false},
  };
  for (const auto& row : rows) {
    ConfirmState state({.title = "Delete?", .default_yes = row.default_yes});
    for (const auto& key : row.keys) state.press(key);
    ASSERT_TRUE(state.finished());
    EXPECT_EQ(state.answer(), row.answer);
  }
  ConfirmState waiting({.title = "Delete?", .default_yes = false});
  waiting.press(ch("y"));
  EXPECT_FALSE(waiting.finished());
}

TEST(Redraw, ErasesThePreviousFrameAndCutsLongLines) {
  // The first argument is how many rows the previous frame took. With 0 there is nothing to erase,
  // so the cursor is not moved.
  EXPECT_EQ(redraw(0, {"a", "b"}, 80), "a\r\nb");
  EXPECT_EQ(redraw(1, {"c"}, 80), "\r\x1b[Jc");
  // The cursor rests on the last row of the old frame, so three rows mean going up two before
  // erasing downwards.
  EXPECT_EQ(redraw(3, {"c"}, 80), "\r\x1b[2A\x1b[Jc");
  // A width of 4 leaves room for three characters. Filling the last column could make the terminal
  // wrap, and the number of rows to climb next time would be wrong.
  EXPECT_EQ(redraw(0, {"abcdef"}, 4), "abc");
}

}  // namespace
}  // namespace zarn::cli::prompt
