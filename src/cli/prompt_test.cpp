#include "cli/prompt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::cli::prompt {
namespace {

Key ch(std::string text) { return {KeyCode::Character, std::move(text)}; }
const Key kUp{KeyCode::Up, {}};
const Key kDown{KeyCode::Down, {}};
const Key kEnter{KeyCode::Enter, {}};
const Key kBack{KeyCode::Backspace, {}};

TEST(KeyDecoder, TurnsBytesIntoKeys) {
  struct Row {
    std::string bytes;
    std::vector<Key> keys;
  };
  const std::vector<Row> rows{
      {"\x1b[A", {kUp}},
      {"\x1b[B", {kDown}},
      {"\x1bOA\x1bOB", {kUp, kDown}},
      {"\x1b[1A", {kUp}},
      {"\r", {kEnter}},
      {"\n", {kEnter}},
      {"\x7f", {kBack}},
      {"\x08", {kBack}},
      {"\x03", {{KeyCode::Interrupt, {}}}},
      {"a\xc3\x9f", {ch("a"), ch("\xc3\x9f")}},
      {"\x1b[C", {{KeyCode::Other, {}}}},
      {"\x1b[1;5A", {{KeyCode::Other, {}}}},
      {"\x01", {{KeyCode::Other, {}}}},
      {"\xff", {{KeyCode::Other, {}}}},
  };
  for (const auto& row : rows) {
    KeyDecoder decoder;
    EXPECT_EQ(decoder.feed(row.bytes), row.keys) << row.bytes;
    EXPECT_TRUE(decoder.idle());
  }
}

TEST(KeyDecoder, HoldsASequenceSplitAcrossReads) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b").empty());
  EXPECT_TRUE(decoder.feed("[").empty());
  EXPECT_EQ(decoder.feed("B"), std::vector<Key>{kDown});
  EXPECT_TRUE(decoder.feed("\xe2\x9c").empty());
  EXPECT_EQ(decoder.feed("\x85"), std::vector<Key>{ch("\xe2\x9c\x85")});
}

TEST(SelectState, KeysChooseAnItem) {
  struct Row {
    std::string name;
    std::optional<std::size_t> selected;
    bool filter;
    std::vector<Key> keys;
    std::size_t answer;
  };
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
  for (const auto& key : {ch("a"), ch("b"), kBack, ch("c")}) typed.press(key);
  typed.press(kEnter);
  EXPECT_EQ(typed.answer(), "ac");
}

TEST(TextState, ARefusalIsShownAndTheQuestionStays) {
  const Validator not_x = [](const std::string& answer) -> std::optional<std::string> {
    if (answer == "x") return "Agent name \"x\" already exists";
    return std::nullopt;
  };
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
  EXPECT_EQ(state.view(), std::vector<std::string>{"? API key ›"});
  state.press(kEnter);
  EXPECT_EQ(state.answer(), "sk");
  EXPECT_EQ(state.summary().find("sk"), std::string::npos);
}

TEST(ConfirmState, YOrNThenEnterAnswers) {
  struct Row {
    bool default_yes;
    std::vector<Key> keys;
    bool answer;
  };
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
  EXPECT_EQ(redraw(0, {"a", "b"}, 80), "a\r\nb");
  EXPECT_EQ(redraw(1, {"c"}, 80), "\r\x1b[Jc");
  EXPECT_EQ(redraw(3, {"c"}, 80), "\r\x1b[2A\x1b[Jc");
  EXPECT_EQ(redraw(0, {"abcdef"}, 4), "abc");
}

}  // namespace
}  // namespace zarn::cli::prompt
