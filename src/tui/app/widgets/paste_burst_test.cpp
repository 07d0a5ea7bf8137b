#include "tui/app/widgets/paste_burst.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"
#include "tui/app/widgets/paste.hpp"

namespace zarn::tui::app {
namespace {

using namespace std::chrono_literals;
using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

// An editor of one string with the cursor at its end, recording what arrived as a paste.
class LineEditor final : public BurstEditor {
 public:
  std::string text;
  std::vector<std::string> pastes;

  std::string_view text_before_cursor() const override { return text; }
  void take_back(std::size_t bytes) override { text.resize(text.size() - bytes); }
  void type(std::string_view typed) override { text += typed; }
  void paste(std::string pasted) override {
    text += normalize_line_ends(pasted);
    pastes.push_back(std::move(pasted));
  }
};

KeyEvent char_key(char32_t c, platform::terminal::KeyModifiers modifiers = {}) {
  return {.key = Key::Character, .character = c, .modifiers = modifiers};
}
KeyEvent named_key(Key key, platform::terminal::KeyModifiers modifiers = {}) {
  return {.key = key, .modifiers = modifiers};
}

// Keys as the key dispatch hands them on: what the detector leaves, a plain Enter sends and
// every other key types its character (if any).
class Keyboard {
 public:
  explicit Keyboard(bool detection = true) : burst(detection) {}

  platform::runtime::ManualClock clock;
  PasteBurst burst;
  LineEditor editor;
  std::vector<std::string> sent;

  MonoTime now() const { return clock.now_monotonic(); }

  void press(const KeyEvent& key) {
    if (burst.route_key(key, now(), editor) == BurstRoute::Consumed) return;
    if (key.key == Key::Enter && key.modifiers.empty()) {
      sent.push_back(std::exchange(editor.text, {}));
    } else if (key.key == Key::Character && key.modifiers.empty()) {
      platform::text::append_utf8(editor.text, key.character);
    }
  }
  // Each character, "\r" as Enter, then `gap` passes.
  void type(std::string_view text, std::chrono::nanoseconds gap) {
    for (const auto& cp : platform::text::code_points(text)) {
      press(cp.value == '\r' ? named_key(Key::Enter) : char_key(cp.value));
      clock.advance(gap);
    }
  }
  // What the loop's tick does with the detector: a burst gone quiet goes in; the deadline of
  // one still pending comes back. A frame is drawn only when nothing is pending.
  std::optional<MonoTime> tick() {
    burst.flush_if_stale(now(), editor);
    return burst.settle_deadline(now());
  }
  bool drawn() const { return !burst.pending(); }
  // Waits long past the settle time and lets a tick settle the burst.
  void settle() {
    clock.advance(50ms);
    tick();
  }
};

TEST(PasteBurst, HelloOneMillisecondApartIsOnePasteDrawnOnlyOnceSettled) {
  Keyboard keyboard;
  keyboard.type("hello", 1ms);
  const MonoTime last_char = keyboard.now() - 1ms;
  EXPECT_EQ(keyboard.editor.text, "");

  EXPECT_EQ(keyboard.tick(), last_char + 8ms + 1ns);
  EXPECT_FALSE(keyboard.drawn());

  keyboard.clock.advance(7ms);  // exactly 8 ms after "o": still fresh
  EXPECT_EQ(keyboard.tick(), last_char + 8ms + 1ns);
  EXPECT_FALSE(keyboard.drawn());
  EXPECT_TRUE(keyboard.editor.pastes.empty());

  keyboard.clock.advance(1ns);
  EXPECT_EQ(keyboard.tick(), std::nullopt);
  EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"hello"});
  EXPECT_EQ(keyboard.editor.text, "hello");
  EXPECT_TRUE(keyboard.drawn());
}

TEST(PasteBurst, EnterInsideAFastStreamIsALineBreakAndSendsNothing) {
  Keyboard keyboard;
  keyboard.type("line1\rline2", 1ms);
  keyboard.settle();
  EXPECT_TRUE(keyboard.sent.empty());
  EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"line1\nline2"});
  EXPECT_EQ(keyboard.editor.text, "line1\nline2");
}

TEST(PasteBurst, ALetterAndEnterWithinTheGapBecomeOnePasteInOrder) {
  Keyboard keyboard;
  keyboard.type("a\r", 2ms);
  keyboard.settle();
  EXPECT_TRUE(keyboard.sent.empty());
  EXPECT_EQ(keyboard.editor.text, "a\n");
}

TEST(PasteBurst, AnEnterSoonAfterAPasteBreaksTheLineAndALaterOneSends) {
  struct Case {
    std::chrono::nanoseconds after_last_char;
    bool sends;
  };
  for (const Case& c : {Case{50ms, false}, Case{120ms, false}, Case{120ms + 1ns, true}, Case{200ms, true}}) {
    SCOPED_TRACE(c.after_last_char.count());
    Keyboard keyboard;
    keyboard.type("pasted", 1ms);
    keyboard.clock.advance(c.after_last_char - 1ms);
    keyboard.press(named_key(Key::Enter));
    EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"pasted"});
    EXPECT_EQ(keyboard.sent, c.sends ? std::vector<std::string>{"pasted"} : std::vector<std::string>{});
    EXPECT_EQ(keyboard.editor.text, c.sends ? "" : "pasted\n");
  }
}

TEST(PasteBurst, AccentedCharactersAtHumanSpeedAreTypedAndFastOnesTakenBack) {
  struct Case {
    std::chrono::nanoseconds gap;
    std::string shown_before_settling;
    std::vector<std::string> pastes;
  };
  const Case cases[] = {
      // The space and the "x" are each held back until the next key or draw, then typed.
      {100ms, "éé ", {}},
      // The first three are typed; at "x" the three are taken back and pasted with it.
      {1ms, "", {"éé x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap.count());
    Keyboard keyboard;
    keyboard.type("éé x", c.gap);
    EXPECT_EQ(keyboard.editor.text, c.shown_before_settling);
    keyboard.settle();
    EXPECT_EQ(keyboard.editor.text, "éé x");
    EXPECT_EQ(keyboard.editor.pastes, c.pastes);
  }
}

TEST(PasteBurst, FastNonAsciiTextStartsABurstAtItsThirdCharacter) {
  Keyboard keyboard;
  keyboard.type("ééééé", 1ms);
  EXPECT_EQ(keyboard.editor.text, "éé");
  keyboard.settle();
  EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"ééé"});
  EXPECT_EQ(keyboard.editor.text, "ééééé");
}

TEST(PasteBurst, ALoneFastPairIsPastedAsItsTwoCharacters) {
  Keyboard keyboard;
  keyboard.type("ok", 1ms);
  keyboard.clock.advance(300ms);
  keyboard.type("!", 1ms);  // a slow key after the pair settles the pair first
  EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"ok"});
  EXPECT_EQ(keyboard.editor.text, "ok");
  keyboard.settle();
  EXPECT_EQ(keyboard.editor.text, "ok!");
  EXPECT_EQ(keyboard.editor.pastes.size(), 1u);
}

TEST(PasteBurst, AHeldCharacterIsTypedAtItsSettleDeadline) {
  Keyboard keyboard;
  EXPECT_EQ(keyboard.burst.settle_deadline(keyboard.now()), std::nullopt);
  const MonoTime typed_at = keyboard.now();
  keyboard.press(char_key('h'));
  ASSERT_EQ(keyboard.burst.settle_deadline(keyboard.now()), typed_at + 8ms + 1ns);

  keyboard.clock.advance(8ms);
  EXPECT_EQ(keyboard.tick(), typed_at + 8ms + 1ns);
  EXPECT_EQ(keyboard.editor.text, "");
  EXPECT_FALSE(keyboard.drawn());

  keyboard.clock.advance(1ns);
  EXPECT_EQ(keyboard.tick(), std::nullopt);
  EXPECT_EQ(keyboard.editor.text, "h");
  EXPECT_TRUE(keyboard.editor.pastes.empty());
  EXPECT_TRUE(keyboard.drawn());
}

TEST(PasteBurst, AnyOtherKeyEndsTheBurstAndItsTiming) {
  struct Case {
    const char* name;
    KeyEvent key;
  };
  const Case cases[] = {
      {"Left", named_key(Key::Left)},
      {"Backspace", named_key(Key::Backspace)},
      {"Ctrl+W", char_key('w', Modifier::Ctrl)},
      {"Alt+b", char_key('b', Modifier::Alt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Keyboard keyboard;
    keyboard.type("abc", 1ms);
    EXPECT_EQ(keyboard.burst.route_key(c.key, keyboard.now(), keyboard.editor), BurstRoute::Continue);
    EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"abc"});
    // The next fast character starts afresh: held back, not added to a burst.
    keyboard.type("x", 1ms);
    EXPECT_EQ(keyboard.editor.text, "abc");
    keyboard.settle();
    EXPECT_EQ(keyboard.editor.text, "abcx");
  }
}

TEST(PasteBurst, AHeldCharacterGoesInBeforeAnotherKey) {
  Keyboard keyboard;
  keyboard.type("a", 1ms);
  EXPECT_EQ(keyboard.burst.route_key(named_key(Key::Tab), keyboard.now(), keyboard.editor), BurstRoute::Continue);
  EXPECT_EQ(keyboard.editor.text, "a");
}

TEST(PasteBurst, EndBurstFlushesAFreshBurstAndClosesTheNewlineWindow) {
  Keyboard keyboard;
  keyboard.type("hello", 1ms);
  keyboard.burst.end_burst(keyboard.editor);
  EXPECT_EQ(keyboard.editor.text, "hello");
  EXPECT_FALSE(keyboard.burst.in_newline_window(keyboard.now()));
  keyboard.press(named_key(Key::Enter));
  EXPECT_EQ(keyboard.sent, std::vector<std::string>{"hello"});
}

TEST(PasteBurst, ShiftOrControlEnterOutsideABurstIsLeftToTheKeyHandling) {
  for (const Modifier modifier : {Modifier::Shift, Modifier::Ctrl}) {
    Keyboard keyboard;
    keyboard.type("pasted", 1ms);
    keyboard.clock.advance(20ms);
    EXPECT_EQ(keyboard.burst.route_key(named_key(Key::Enter, modifier), keyboard.now(), keyboard.editor),
              BurstRoute::Continue);
    EXPECT_EQ(keyboard.editor.text, "pasted");
  }
  Keyboard keyboard;  // Alt+Enter inside the window breaks the line like a plain Enter
  keyboard.type("pasted", 1ms);
  keyboard.clock.advance(20ms);
  keyboard.press(named_key(Key::Enter, Modifier::Alt));
  EXPECT_EQ(keyboard.editor.text, "pasted\n");
}

TEST(PasteBurst, TakeBackNeedsWhiteSpaceOrSixteenCharacters) {
  struct Case {
    std::string typed;
    std::size_t count;
    bool taken;
    std::string left;
  };
  const Case cases[] = {
      {"éé", 2, false, "éé"},
      {"xéé ", 3, true, "x"},
      {"abc def", 2, false, "abc def"},
      {"abc def", 4, true, "abc"},
      {"abcdefghijklmno", 15, false, "abcdefghijklmno"},
      {"abcdefghijklmnop", 16, true, ""},
      {"abcdefghijklmnopq", 16, true, "a"},
      {"é\t", 9, true, ""},  // fewer characters than asked for: the whole text
      {"", 3, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PasteBurst burst;
    LineEditor editor;
    editor.text = c.typed;
    const MonoTime now{};
    EXPECT_EQ(burst.try_retro_grab(now, editor, c.count), c.taken);
    EXPECT_EQ(editor.text, c.left);
    EXPECT_EQ(burst.pending(), c.taken);
    EXPECT_EQ(burst.in_newline_window(now + 120ms), c.taken);
    burst.flush_paste_burst(editor);
    EXPECT_EQ(editor.text, c.typed);
  }
}

TEST(PasteBurst, DecisionsForASCIICharacters) {
  using D = PasteBurst::Decision;
  PasteBurst burst;
  const MonoTime t0{};
  EXPECT_EQ(burst.on_ascii_char('a', t0).decision, D::HoldFirst);
  // A clock that went backwards counts as fast.
  EXPECT_EQ(burst.on_ascii_char('b', t0 - 5ms).decision, D::BeginWithHeld);
  EXPECT_EQ(burst.on_ascii_char('c', t0 - 5ms + 8ms).decision, D::BufferChar);

  PasteBurst typed_first;  // fast characters that reached the editor: a third asks for them back
  LineEditor editor;
  EXPECT_EQ(typed_first.handle_char_input(U'é', t0, editor), BurstRoute::Continue);
  EXPECT_EQ(typed_first.handle_char_input(U'é', t0 + 1ms, editor), BurstRoute::Continue);
  const PasteBurst::AsciiDecision third = typed_first.on_ascii_char('x', t0 + 2ms);
  EXPECT_EQ(third.decision, D::TryRetroGrab);
  EXPECT_EQ(third.count, 2);
}

TEST(PasteBurst, SwitchedOffEveryKeyAndDrawPassesThrough) {
  Keyboard keyboard(false);
  keyboard.type("hello\rworld", 1ms);
  EXPECT_EQ(keyboard.sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(keyboard.editor.text, "world");
  EXPECT_EQ(keyboard.tick(), std::nullopt);
  EXPECT_TRUE(keyboard.drawn());
  keyboard.settle();
  EXPECT_TRUE(keyboard.editor.pastes.empty());
}

// A terminal that marks its pastes may still get pastes as keys (tmux paste-buffer without -p,
// dictation): after a bracketed paste those are collected too, and their Enter sends nothing.
TEST(PasteBurst, ABracketedPasteFlushesAPendingBurstAndDetectionStaysOn) {
  Keyboard keyboard;
  keyboard.type("ab", 1ms);
  EXPECT_TRUE(keyboard.burst.on_bracketed_paste(keyboard.editor));
  EXPECT_EQ(keyboard.editor.pastes, std::vector<std::string>{"ab"});
  EXPECT_TRUE(keyboard.burst.enabled());
  EXPECT_FALSE(keyboard.burst.on_bracketed_paste(keyboard.editor)) << "only the first one is logged";

  keyboard.type("cd\ref\r", 1ms);
  keyboard.settle();
  EXPECT_TRUE(keyboard.sent.empty());
  EXPECT_EQ(keyboard.editor.pastes, (std::vector<std::string>{"ab", "cd\nef\n"}));
}

}  // namespace
}  // namespace zarn::tui::app
