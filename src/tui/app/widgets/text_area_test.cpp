/*
 * Drives the editor mainly through handle_textarea_key and compares the outcome with a text in
 * which a bar marks the cursor. editor_at makes an editor from such a text and marked turns an
 * editor back into one, so a table row reads as before and after. The kill buffer and the
 * preferred column are private and are read through TextAreaProbe. Other tests call the position,
 * replacement and element methods directly, and a seeded random run holds the cached wrapping
 * against a fresh one.
 */
#include "tui/app/widgets/text_area.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tui/app/widgets/text_area_test_support.hpp"
#include "tui/render/viewport_test_support.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using platform::terminal::KeyEvent;
using platform::terminal::KeyKind;
using platform::terminal::Modifier;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Eight bytes in two code points, yet a single cluster of two columns, so bytes, characters, steps
// and columns all give different counts or can be told apart.
const std::string kSkinTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, medium skin tone
const std::string kAcute = "e\xCC\x81";                            // "e" + U+0301
const std::string kWide = "\xE4\xB8\xAD";                          // a CJK character, two columns

// "ab|c" is the text "abc" with the cursor at 2.
TextArea editor_at(std::string_view marked) {
  // The text has to contain a bar. Without one, find returns npos, bar + 1 wraps to 0, and both
  // substrings are the whole text, which would then appear twice.
  const std::size_t bar = marked.find('|');
  TextArea editor;
  editor.set_text(std::string(marked.substr(0, bar)) + std::string(marked.substr(bar + 1)));
  // Must follow set_text, which puts the cursor at the end. The position is normalized, so a bar
  // belongs between whole characters.
  editor.set_cursor(bar);
  return editor;
}

std::string marked(const TextArea& editor) {
  std::string out = editor.text();
  out.insert(editor.cursor(), "|");
  return out;
}

void press(TextArea& editor, const std::vector<KeyEvent>& keys) {
  // The result is dropped because some cases press keys the editor refuses and then check that
  // nothing changed.
  for (const KeyEvent& key : keys) handle_textarea_key(editor, key);
}

KeyEvent ctrl(char c) { return char_event(static_cast<char32_t>(c), Modifier::Ctrl); }
KeyEvent alt(char c) { return char_event(static_cast<char32_t>(c), Modifier::Alt); }
KeyEvent plain(Key key) { return key_event(key); }

struct KeyCase {
  const char* name;
  std::string before;  // with "|" for the cursor
  std::vector<KeyEvent> keys;
  std::string after;
  std::string kill_buffer;
};

void run(const KeyCase& c) {
  // Each case gets its own editor, so the kill buffer starts empty and holds only what the case's
  // keys put there.
  TextArea editor = editor_at(c.before);
  press(editor, c.keys);
  EXPECT_EQ(marked(editor), c.after) << c.name;
  EXPECT_EQ(TextAreaProbe::kill_buffer(editor), c.kill_buffer) << c.name;
}

TEST(TextAreaWords, StopsOfFooBarBazBothWays) {
  struct Case {
    std::string before;
    KeyEvent key;
    std::vector<std::size_t> stops;
  };
  // In "foo.bar baz" the dot is at 3, "bar" starts at 4 and "baz" at 8. Going back from 11 stops
  // at each of these and at 0; going forward stops at the ends 3, 4, 7 and 11 instead, because
  // whitespace is skipped before a word and not after it.
  const Case cases[] = {
      {"foo.bar baz|", alt('b'), {8, 4, 3, 0, 0}},
      {"foo.bar baz|", key_event(Key::Left, Modifier::Ctrl), {8, 4, 3, 0}},
      {"|foo.bar baz", alt('f'), {3, 4, 7, 11, 11}},
      {"|foo.bar baz", key_event(Key::Right, Modifier::Alt), {3, 4, 7, 11}},
      {"|snake_case x", alt('f'), {10, 12}},
      {"|  \t  ", alt('f'), {5}},
      {"héllo\u00a0wörld|", alt('b'), {8, 0}},  // non-ASCII letters are word characters, NBSP is a space
      {"a -- b|", alt('b'), {5, 2, 0}},
  };
  for (const Case& c : cases) {
    TextArea editor = editor_at(c.before);
    std::vector<std::size_t> stops;
    // One press for each expected stop. A last number given twice, such as 0, 0 or 11, 11, checks
    // that a further press at the end of the text stays there.
    for (std::size_t i = 0; i < c.stops.size(); ++i) {
      handle_textarea_key(editor, c.key);
      stops.push_back(editor.cursor());
    }
    EXPECT_EQ(stops, c.stops) << c.before;
  }
}

TEST(TextAreaKeys, KillsAndYank) {
  // In the first row the first Ctrl+K removes the newline and gives "one|two\nend", and the second
  // removes "two". The buffer then holds "two" alone, since a kill replaces the previous one and
  // does not add to it. The row with two Ctrl+W and two Ctrl+Y shows the same: "cd" is lost, and
  // "ab " comes back twice.
  const KeyCase cases[] = {
      {"Ctrl+K at a line end kills the newline, again the next line", "one|\ntwo\nend", {ctrl('k'), ctrl('k')},
       "one|\nend", "two"},
      {"Ctrl+K twice then Ctrl+Y yanks only the last kill", "|ab\ncd", {ctrl('k'), ctrl('k'), ctrl('y')},
       "\n|cd", "\n"},
      {"Ctrl+K at the end does nothing", "ab|", {ctrl('k')}, "ab|", ""},
      {"Ctrl+U kills to the line start", "one\ntw|o", {ctrl('u')}, "one\n|o", "tw"},
      {"Ctrl+U at a line start kills the newline before", "one\n|two", {ctrl('u')}, "one|two", "\n"},
      {"Ctrl+U at 0 does nothing", "|one", {ctrl('u')}, "|one", ""},
      {"Ctrl+W at a line start takes the newline and the word before", "one two\n|x", {ctrl('w')}, "one |x",
       "two\n"},
      {"Ctrl+W at 0 does nothing", "|x", {ctrl('w')}, "|x", ""},
      {"Alt+Backspace takes bar, then the dot, then foo", "foo.bar|", {key_event(Key::Backspace, Modifier::Alt)},
       "foo.|", "bar"},
      {"... then the dot", "foo.|", {key_event(Key::Backspace, Modifier::Alt)}, "foo|", "."},
      {"Ctrl+Alt+H kills a word too", "a foo|", {char_event('h', Modifier::Ctrl | Modifier::Alt)}, "a |", "foo"},
      {"Alt+D kills the next word", "a| foo bar", {alt('d')}, "a| bar", " foo"},
      {"Alt+Delete kills the next word", "|foo.bar", {key_event(Key::Delete, Modifier::Alt)}, "|.bar", "foo"},
      {"kills replace the buffer, yank leaves it", "ab cd|", {ctrl('w'), ctrl('w'), ctrl('y'), ctrl('y')},
       "ab ab |", "ab "},
      {"plain deletions leave the buffer", "x ab|", {ctrl('w'), plain(Key::Backspace), ctrl('d')}, "x|", "ab"},
      {"yank of an empty buffer does nothing", "ab|", {ctrl('y')}, "ab|", ""},
  };
  for (const KeyCase& c : cases) run(c);
}

TEST(TextAreaKeys, LineMotionsAndLineBreaks) {
  // Each row expects an empty kill buffer, because motions, line breaks and plain deletions must
  // not fill it. In the Ctrl+E row the first press goes from 1 to the line's end at 2; the second
  // finds the cursor already there and goes on to 5, the end of the next line.
  const KeyCase cases[] = {
      {"Ctrl+A at a line start goes to the previous line's start", "ab\ncd\n|ef", {ctrl('a')}, "ab\n|cd\nef", ""},
      {"Home at a line start stays", "ab\ncd\n|ef", {plain(Key::Home)}, "ab\ncd\n|ef", ""},
      {"Home goes to the line start", "ab\ncd|ef", {plain(Key::Home)}, "ab\n|cdef", ""},
      {"Ctrl+E at a line end goes to the next line's end", "a|b\ncd", {ctrl('e'), ctrl('e')}, "ab\ncd|", ""},
      {"End at a line end stays", "ab|\ncd", {plain(Key::End)}, "ab|\ncd", ""},
      {"Enter with Shift, Alt or Ctrl, Ctrl+J and Ctrl+M break the line", "a|b",
       {key_event(Key::Enter, Modifier::Shift), key_event(Key::Enter, Modifier::Alt), ctrl('j'), ctrl('m')},
       "a\n\n\n\n|b", ""},
      {"Ctrl+B and Ctrl+F step like Left and Right", "ab|c", {ctrl('b'), ctrl('b'), ctrl('f')}, "a|bc", ""},
      {"motions stop at the ends", "|ab", {plain(Key::Left), ctrl('a'), plain(Key::Up)}, "|ab", ""},
      {"Down on the last line goes to the end", "ab\nc|d", {plain(Key::Down)}, "ab\ncd|", ""},
      {"Backspace and Delete at the ends do nothing", "|", {plain(Key::Backspace), plain(Key::Delete)}, "|", ""},
      {"Ctrl+Shift+A, Alt+H, Tab and Shift+Left change nothing", "ab|c",
       {char_event('a', Modifier::Ctrl | Modifier::Shift), alt('h'), plain(Key::Tab),
        key_event(Key::Left, Modifier::Shift), char_event('x', Modifier::Super)},
       "ab|c", ""},
      {"characters go in with or without Shift, never a control", "|",
       {char_event('A', Modifier::Shift), char_event(U'é'), char_event(0x07), char_event(0x9B), char_event(0x7F)},
       "Aé|", ""},
      {"release events are ignored, repeats act", "ab|",
       {key_event(Key::Backspace, {}, KeyKind::Release), key_event(Key::Backspace, {}, KeyKind::Repeat)}, "a|",
       ""},
  };
  for (const KeyCase& c : cases) run(c);
}

TEST(TextAreaKeys, AClusterIsOneStep) {
  // Clusters of one code point and of two are both needed: stepping by code points would pass with
  // kWide alone.
  for (const std::string& cluster : {kSkinTone, kAcute, std::string("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), kWide}) {
    const std::string text = "a" + cluster + "b";
    TextArea editor = editor_at(text + "|");
    // The first Left passes "b" and the second the whole cluster, so the cursor has to be at 1,
    // right behind "a".
    press(editor, {plain(Key::Left), plain(Key::Left)});
    EXPECT_EQ(editor.cursor(), 1u) << cluster;
    press(editor, {plain(Key::Right)});
    EXPECT_EQ(editor.cursor(), 1 + cluster.size()) << cluster;
    press(editor, {plain(Key::Backspace)});
    EXPECT_EQ(marked(editor), "a|b") << cluster;
    // Delete is tried on a fresh editor with the cursor before the cluster, since Backspace has
    // already removed it from the other one.
    editor = editor_at("a|" + cluster);
    press(editor, {plain(Key::Delete)});
    EXPECT_EQ(marked(editor), "a|") << cluster;
  }
}

// "ab" + a placeholder + "cd", the placeholder as one element.
TextArea with_placeholder(std::size_t cursor) {
  TextArea editor;
  editor.set_text("ab");
  // set_text left the cursor at 2, so the element goes in there, and the cursor ends behind it.
  // The "cd" inserted next therefore lands outside the element.
  editor.insert_element("[Pasted text #1 (150 chars)]");
  editor.insert_text("cd");
  editor.set_cursor(cursor);
  return editor;
}

TEST(TextAreaElements, NeverEnteredNorCut) {
  // The placeholder is 28 bytes long and follows the two bytes of "ab", so it covers 2 up to 30.
  constexpr std::size_t kStart = 2;
  constexpr std::size_t kEnd = 30;
  struct Case {
    const char* name;
    std::size_t cursor;
    std::vector<KeyEvent> keys;
    std::string text;
    std::size_t after;
  };
  const std::string whole = "ab[Pasted text #1 (150 chars)]cd";
  // In the last row "x" goes in at 30, the element's end, which leaves the element at 2 to 30 and
  // the cursor at 31. The first Left passes "x" back to 30, and the second jumps over the element
  // to 2. If the element had grown over "x", one Left would have been enough.
  const Case cases[] = {
      {"Left from after it lands on its start", kEnd, {plain(Key::Left)}, whole, kStart},
      {"Right from its start lands on its end", kStart, {plain(Key::Right)}, whole, kEnd},
      {"a word back from after it goes over it", kEnd, {alt('b')}, whole, kStart},
      {"a word on from before it goes over it", kStart, {alt('f')}, whole, kEnd},
      {"Backspace after it removes it whole", kEnd, {plain(Key::Backspace)}, "abcd", kStart},
      {"Delete before it removes it whole", kStart, {plain(Key::Delete)}, "abcd", kStart},
      {"Ctrl+W after it kills it whole", kEnd, {ctrl('w')}, "abcd", kStart},
      {"Ctrl+K before it kills it with the rest", kStart, {ctrl('k')}, "ab", kStart},
      {"Ctrl+U after it kills it with the rest", kEnd + 1, {ctrl('u')}, "d", 0},
      {"typing at its end stays outside it", kEnd, {char_event('x'), plain(Key::Left), plain(Key::Left)},
       "ab[Pasted text #1 (150 chars)]xcd", kStart},
  };
  for (const Case& c : cases) {
    TextArea editor = with_placeholder(c.cursor);
    // A starting cursor inside the element would be moved to an edge, and the case would no longer
    // begin where its row says.
    ASSERT_EQ(editor.cursor(), c.cursor) << c.name;
    press(editor, c.keys);
    EXPECT_EQ(editor.text(), c.text) << c.name;
    EXPECT_EQ(editor.cursor(), c.after) << c.name;
  }
}

// What a kill takes, a yank gives back: the placeholder comes back as an element with its id, so
// that it still stands for its paste.
TEST(TextAreaElements, AYankPutsKilledElementsBack) {
  constexpr std::size_t kEnd = 30;
  const std::string placeholder = "[Pasted text #1 (150 chars)]";
  struct Case {
    const char* name;
    std::size_t cursor;
    std::vector<KeyEvent> keys;
    std::string text;
    std::vector<TextElement> elements;
  };
  // The element triples are id, start and end. In the Ctrl+U row the kill takes 31 bytes with the
  // element at 2 to 30 inside them. It is yanked behind the remaining "d", at 1, so the element
  // comes back at 3 to 31. In the row with two Ctrl+W the second kill takes "ab", which also
  // replaces the saved elements, and the yank restores no placeholder.
  const Case cases[] = {
      {"Ctrl+W, Ctrl+Y", kEnd, {ctrl('w'), ctrl('y')}, "ab" + placeholder + "cd", {{1, 2, 30}}},
      {"Ctrl+K with the rest, yanked at the start", 2, {ctrl('k'), plain(Key::Home), ctrl('y')},
       placeholder + "cdab", {{1, 0, 28}}},
      {"Ctrl+U with text around it, yanked at the end", kEnd + 1, {ctrl('u'), plain(Key::End), ctrl('y')},
       "dab" + placeholder + "c", {{1, 3, 31}}},
      {"yanked twice, both copies stand for the paste", kEnd, {ctrl('w'), ctrl('y'), ctrl('y')},
       "ab" + placeholder + placeholder + "cd", {{1, 2, 30}, {1, 30, 58}}},
      {"a later kill without it yanks plain text", kEnd, {ctrl('w'), ctrl('w'), ctrl('y')}, "abcd", {}},
      {"a plain deletion leaves the kill buffer", kEnd, {ctrl('w'), plain(Key::Backspace), ctrl('y')},
       "a" + placeholder + "cd", {{1, 1, 29}}},
  };
  for (const Case& c : cases) {
    TextArea editor = with_placeholder(c.cursor);
    press(editor, c.keys);
    EXPECT_EQ(editor.text(), c.text) << c.name;
    EXPECT_THAT(editor.elements(), ElementsAreArray(c.elements)) << c.name;
  }
  TextArea editor = with_placeholder(kEnd);
  press(editor, {ctrl('w')});
  editor.set_text("fresh");  // a text set anew forgets the kill
  press(editor, {ctrl('y')});
  EXPECT_EQ(editor.text(), "fresh");
  EXPECT_TRUE(editor.elements().empty());
}

TEST(TextAreaElements, PositionsInsideSnapToTheNearerEdge) {
  TextArea editor = with_placeholder(0);
  // The element covers 2 to 30. From 16 both edges are 14 away and the start wins; from 17 the end
  // is nearer, 13 against 15.
  const std::pair<std::size_t, std::size_t> cases[] = {{3, 2}, {16, 2}, {17, 30}, {29, 30}};  // 16 is the tie
  for (const auto& [inside, edge] : cases) {
    editor.set_cursor(inside);
    EXPECT_EQ(editor.cursor(), edge) << inside;
    // move_to_column stores the cursor without set_cursor, so its snapping needs a check of its
    // own.
    editor.move_to_column(0, editor.text().size(), inside);  // columns are bytes in ASCII
    EXPECT_EQ(editor.cursor(), edge) << inside;
  }
}

TEST(TextAreaElements, EditsMoveThemAndIdsCount) {
  TextArea editor = with_placeholder(0);
  // The placeholder already has id 1. The three refused calls below use up no id, as the 3 handed
  // out at the end of the test shows.
  EXPECT_EQ(editor.add_element(0, 2), 2u);                // "ab"
  EXPECT_EQ(editor.add_element(0, 2), std::nullopt);      // the same range
  EXPECT_EQ(editor.add_element(1, 5), std::nullopt);      // overlapping
  EXPECT_EQ(editor.add_element(31, 31), std::nullopt);    // empty
  editor.insert_text(0, "@");
  // The insertion at 0 moves both elements by one, the one that starts exactly there as well. The
  // list is ordered by start, so id 2 comes before id 1.
  EXPECT_THAT(editor.elements(), ElementsAre(TextElement{2, 1, 3}, TextElement{1, 3, 31}));
  // Taking the "@" out again puts the elements back at 0 to 2 and 2 to 30. Position 2 is then the
  // end of one and the start of the other, and Backspace must take the first alone.
  editor.replace_range(0, 1, "");
  editor.set_cursor(2);
  editor.delete_backward();  // "ab" goes whole, the placeholder moves up
  EXPECT_THAT(editor.elements(), ElementsAre(TextElement{1, 0, 28}));
  editor.set_text("fresh");
  EXPECT_TRUE(editor.elements().empty());
  EXPECT_EQ(editor.add_element(0, 5), 3u);  // ids keep growing until the message is sent
}

TEST(TextAreaEditing, ReplaceRangeMovesTheCursorWithTheText) {
  struct Case {
    std::string before;
    std::size_t start, end;
    const char* with;
    std::string after;
  };
  // In the row with 9 and 99 both bounds are clamped to 3, the length of the text, so "!" is
  // appended and the cursor at 2 stays before it. In the last row the empty range at 1 is moved to
  // 0, and the cursor behind the two-byte character goes from 2 to 3.
  const Case cases[] = {
      {"|abcdef", 2, 4, "XYZ", "|abXYZef"},   // before the range: unchanged
      {"ab|cdef", 2, 4, "XYZ", "abXYZ|ef"},   // at its start: after the new text
      {"abcd|ef", 2, 4, "XYZ", "abXYZ|ef"},   // at its end
      {"abcde|f", 2, 4, "XYZ", "abXYZe|f"},   // after it: moved with the text
      {"abc|", 1, 1, "", "abc|"},             // nothing to do
      {"ab|c", 9, 99, "!", "ab|c!"},          // clamped to the text
      {"é|x", 1, 1, "!", "!é|x"},             // inside a character: at its start
  };
  for (const Case& c : cases) {
    TextArea editor = editor_at(c.before);
    editor.replace_range(c.start, c.end, c.with);
    EXPECT_EQ(marked(editor), c.after) << c.before;
  }
}

TEST(TextAreaEditing, NormalizedPositionsInsideACharacter) {
  TextArea editor;
  editor.set_text("é" + kWide);  // bytes 0-1 and 2-4
  // The wide character has its boundaries at 2 and 5, so 3 is nearer to the first and 4 to the
  // second. 99 is clamped to the length, 5.
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 0}, {3, 2}, {4, 5}, {99, 5}};  // a tie goes back
  for (const auto& [position, normalized] : cases) EXPECT_EQ(editor.normalize_position(position), normalized);
}

TEST(TextAreaQueries, CursorLineAndColumn) {
  // The column counts characters since the last newline: in the fourth row "x", "é" and the wide
  // character make 3, although they take six bytes.
  const std::pair<std::string, LineAndColumn> cases[] = {
      {"|", {0, 0}}, {"ab|c", {0, 2}}, {"ab\n|", {1, 0}}, {"a\n\nxé" + kWide + "|z", {2, 3}}, {"é|\n\n", {0, 1}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(editor_at(text).cursor_line_and_column(), expected) << text;
  }
  // The column a move up keeps is in display columns, the wide character two of them.
  TextArea wide = editor_at("x\n" + kWide + "é|");
  // This editor was never laid out, so the move goes by lines. The column is measured before the
  // cursor leaves its line, 2 + 1 = 3, and is kept although the line above is only one column
  // wide.
  press(wide, {plain(Key::Up)});
  EXPECT_EQ(TextAreaProbe::preferred_column(wide), 3u);
}

std::vector<std::string> row_texts(const TextArea& editor, std::uint16_t width) {
  std::vector<std::string> out;
  for (const InputRow& row : editor.layout_wrapped_lines(width)) {
    // A row's `end` is one more than the offset where its text stops: for "hello " at the front it
    // is 7, while the next row starts at 6.
    out.push_back(editor.text().substr(row.start, row.end - 1 - row.start));
  }
  return out;
}

TEST(TextAreaLayout, Rows) {
  struct Case {
    std::string text;
    std::uint16_t width;
    std::vector<std::string> rows;
  };
  // With four columns, "abc" leaves one free and the wide character needs two, so it moves down.
  // Three wide characters in five columns give a row of two, with the fifth column left empty. An
  // empty text still has one row, and a final newline opens another, so the cursor has a row to
  // stand on.
  const Case cases[] = {
      {"", 10, {""}},
      {"ab\n", 10, {"ab", ""}},
      {"hello world", 6, {"hello ", "world"}},
      {"abc" + kWide + "d", 4, {"abc", kWide + "d"}},  // a wide character never splits at the edge
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {kWide + kWide + kWide, 5, {kWide + kWide, kWide}},
      {"a " + kSkinTone + kSkinTone, 3, {"a ", kSkinTone, kSkinTone}},
  };
  for (const Case& c : cases) {
    TextArea editor;
    editor.set_text(c.text);
    EXPECT_EQ(row_texts(editor, c.width), c.rows) << c.text;
  }
}

TEST(TextAreaLayout, TheCursorsRow) {
  TextArea editor;
  editor.set_text("hello world\n");
  // The span is valid until the next edit or layout call, so it must not be used after the
  // set_text below; `edge` is fetched anew for that text.
  const auto rows = editor.layout_wrapped_lines(6);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(row_of(rows, 5), 0u);
  EXPECT_EQ(row_of(rows, 6), 1u);  // after the trailing space: the start of the next row
  EXPECT_EQ(row_of(rows, 12), 2u);

  editor.set_text("abc" + kWide + "d");  // the wide character goes down whole, the cursor before it too
  const auto edge = editor.layout_wrapped_lines(4);
  ASSERT_EQ(edge.size(), 2u);
  EXPECT_EQ(row_of(edge, 3), 1u);
  // The cursor stands behind the wide character, at byte 6 but two display columns into its row.
  // Up has to aim at the display column and not at the byte count.
  editor.set_cursor(3 + kWide.size());
  press(editor, {plain(Key::Up)});
  EXPECT_EQ(editor.cursor(), 2u);  // column 2 of "abc"
}

// Edits in a long text, each checked against a layout made from scratch.
TEST(TextAreaLayout, RewrapAfterEditsMatchesAFreshWrap) {
  // The lone combining mark joins the character before it, so inserting it changes a cluster
  // outside the inserted bytes. The word longer than the width forces breaks inside a word.
  const std::vector<std::string> pieces = {"a", "word", " ", "  ", "\n", "longerwordthanthewidth", kWide, kAcute,
                                           "\xCC\x81", kSkinTone, "\xF0\x9F\x87\xAB", "x.y"};
  // The fixed seed gives the same sequence of numbers on each run, so a failing round can be
  // reproduced.
  std::mt19937 random(7);
  TextArea editor;
  for (int round = 0; round < 2000; ++round) {
    // The + 1 lets an edit fall at the very end and keeps the divisor from being 0 while the text
    // is empty.
    const std::size_t at = random() % (editor.text().size() + 1);
    switch (random() % 4) {
      case 0:
        editor.set_cursor(at);
        editor.delete_backward();
        break;
      case 1:
        editor.replace_range(at, at + random() % 12, pieces[random() % pieces.size()]);
        break;
      // Two of the four values arrive here, so insertions come up about twice as often as either
      // of the other edits.
      default:
        editor.insert_text(at, pieces[random() % pieces.size()]);
    }
    // A round that ends a group of fifty asks for 7 columns instead of 9. When the test below does
    // not skip it, as in round 199, the cache has to wrap for another width and then change back.
    const std::uint16_t width = round % 50 == 49 ? 7 : 9;
    if (round % 7 < 3) continue;  // some layouts see several edits at once
    const auto rows = editor.layout_wrapped_lines(width);
    ASSERT_EQ(std::vector<InputRow>(rows.begin(), rows.end()), render::wrap_input(editor.text(), width))
        << "round " << round << ": " << editor.text();
  }
}

TEST(TextAreaVertical, UpAndDownKeepTheColumn) {
  struct Case {
    const char* name;
    std::string before;
    std::uint16_t width;  // 0: never laid out, so by lines
    std::vector<KeyEvent> keys;
    std::string after;
  };
  const KeyEvent up = plain(Key::Up);
  const KeyEvent down = plain(Key::Down);
  // In the first row the text wraps into rows starting at 0, 9 and 12, and the cursor at 19 is in
  // column 7. Up stops at 11, because 12 would already show on the row below, and then at 7. The
  // two Down presses go through 11 back to 19, since the column stays 7 throughout. In the row
  // with "x" typed, the edit clears column 5, and the next Up measures 3 afresh.
  const Case cases[] = {
      {"over a shorter row and back", "abcdefgh ab abcdefg|h", 9, {up, up, down, down}, "abcdefgh ab abcdefg|h"},
      {"onto a shorter row stays on it", "ab abcdefg|h", 9, {up}, "ab| abcdefgh"},
      {"and Up again leaves it", "ab abcdefg|h", 9, {up, up}, "|ab abcdefgh"},
      {"an empty text stays at 0", "|", 10, {up, down}, "|"},
      {"lines without a layout", "abcdef\nab\nabcde|f", 0, {up, up, down}, "abcdef\nab|\nabcdef"},
      {"Ctrl+P and Ctrl+N too", "abcdef\nab\nabcde|f", 0, {ctrl('p'), ctrl('p')}, "abcde|f\nab\nabcdef"},
      {"Up from the first row goes to the start", "ab|c def", 4, {up}, "|abc def"},
      {"Down from the last row goes to the end", "abc d|ef", 4, {down}, "abc def|"},
      {"a column inside a wide character lands before it", "a" + kWide + "\nab|c", 0, {up}, "a|" + kWide + "\nabc"},
      {"an edit forgets the column", "abcdef\nab\nabcde|f", 0, {up, char_event('x'), up}, "abc|def\nabx\nabcdef"},
      {"typed text is re-wrapped before moving", "aaaa bbbb cc|", 5, {char_event('c'), up}, "aaaa bbb|b ccc"},
  };
  for (const Case& c : cases) {
    TextArea editor = editor_at(c.before);
    // A single layout gives the editor a width, which is what makes its vertical moves go by
    // wrapped rows. The rows themselves are not needed here.
    if (c.width != 0) (void)editor.layout_wrapped_lines(c.width);
    press(editor, c.keys);
    EXPECT_EQ(marked(editor), c.after) << c.name;
  }
}

TEST(TextAreaVertical, ThePreferredColumnLivesUntilAHorizontalMove) {
  TextArea editor = editor_at("abcdef\nab\nabcde|f");
  // The line "ab" lets the cursor reach only column 2, but the column kept is still the 5 it
  // started from.
  press(editor, {plain(Key::Up)});
  EXPECT_EQ(TextAreaProbe::preferred_column(editor), 5u);
  // Right goes through set_cursor, which clears the column even though the cursor moves by just
  // one step.
  press(editor, {plain(Key::Right)});
  EXPECT_EQ(TextAreaProbe::preferred_column(editor), std::nullopt);
}

}  // namespace
}  // namespace zarn::tui::app
