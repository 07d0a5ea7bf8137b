/*
 * Checks how a paste is prepared for the input box and how its placeholder turns back into the
 * full text. Composer keeps the three things expansion works from: the message text, the elements
 * marking ranges in it, and the pasted texts stored by element id. The tests build messages with
 * it, and some then break one of these links to see the placeholder stay as it is.
 */
#include "tui/app/widgets/paste.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::tui::app {
namespace {

// A message being composed: typed text, pastes inserted as the key handling does it (a long one
// as an element whose id keys its text), and the paste numbering of App.
struct Composer {
  std::string text;
  std::vector<render::TextElement> elements;
  std::map<std::uint64_t, std::string> pasted_texts;
  std::uint64_t paste_counter = 0;
  std::uint64_t next_element_id = 1;

  void type(std::string_view typed) { text += typed; }
  void paste(std::string_view pasted) {
    // Advances paste_counter when the paste collapses, so a short one uses up no number.
    PreparedPaste prepared = prepare_paste(pasted, paste_counter);
    if (!prepared.placeholder) {
      text += prepared.text;
      return;
    }
    // The range is taken before the placeholder is appended, while text.size() is still its start.
    // After "Look: " a 28-byte placeholder spans 6 to 34.
    elements.push_back({next_element_id, text.size(), text.size() + prepared.placeholder->size()});
    // The id moves on only here, so the element and its stored text share one key.
    pasted_texts[next_element_id++] = std::move(prepared.text);
    text += *prepared.placeholder;
  }
  // An element that is no paste, as an accepted mention is.
  void mention(std::string_view name) {
    // Takes an id from the same sequence but stores no text under it, so expansion finds nothing
    // to put in its place.
    elements.push_back({next_element_id++, text.size(), text.size() + name.size()});
    text += name;
  }
  std::string expanded() const { return expand_paste_placeholders(text, elements, pasted_texts); }
};

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(Paste, LineEndsBecomeLineFeeds) {
  struct Case {
    std::string_view pasted;
    std::string_view normalised;
  };
  // Only a CR directly followed by LF counts as one line end. "\r\r\n" is a lone CR and a pair,
  // and "\n\r" is two separate ends, so both give two line feeds.
  const Case cases[] = {
      {"x\r\ny\rz", "x\ny\nz"}, {"\r\r\n", "\n\n"}, {"\n\r", "\n\n"},
      {"a\r", "a\n"},           {"", ""},           {"no breaks", "no breaks"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_line_ends(c.pasted), c.normalised) << c.pasted;
}

TEST(Paste, APasteLongerThanAHundredCharactersCollapses) {
  struct Case {
    const char* name;
    std::string pasted;
    std::optional<std::string> placeholder;
  };
  // The limit counts characters after line ends are normalised, not bytes. A hundred "é" are 200
  // bytes and stay, while 99 letters, CR LF and one more letter are 102 characters that shrink to
  // 101 and collapse.
  const Case cases[] = {
      {"100 characters", std::string(100, 'a'), std::nullopt},
      {"101 characters", std::string(101, 'a'), "[Pasted text #1 (101 chars)]"},
      {"100 two-byte characters", repeated("é", 100), std::nullopt},
      {"101 after CR LF becomes one", std::string(99, 'a') + "\r\n" + "a", "[Pasted text #1 (101 chars)]"},
      {"100 after CR LF becomes one", std::string(98, 'a') + "\r\n" + "a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t counter = 0;
    const PreparedPaste prepared = prepare_paste(c.pasted, counter);
    EXPECT_EQ(prepared.placeholder, c.placeholder);
    EXPECT_EQ(prepared.text, normalize_line_ends(c.pasted));
    EXPECT_EQ(counter, c.placeholder ? 1u : 0u);
  }
}

TEST(Paste, PlaceholdersAreNumberedPerMessage) {
  Composer message;
  message.paste(std::string(150, 'a'));
  message.paste("short");
  message.paste(std::string(150, 'b'));
  EXPECT_EQ(message.text, "[Pasted text #1 (150 chars)]short[Pasted text #2 (150 chars)]");

  Composer next;  // submission empties the pasted texts and restarts the counter
  next.paste(std::string(120, 'c'));
  EXPECT_EQ(next.text, "[Pasted text #1 (120 chars)]");
}

TEST(Paste, ExpansionPutsEveryPasteBackInPlace) {
  // Both pastes are long enough to collapse, at 308 and 320 characters. The second has multi-byte
  // characters, and the mention between them is an element that has to come through unchanged.
  const std::string first = repeated("line of a log\n", 22);
  const std::string second = repeated("ünïcode ", 40);
  Composer message;
  message.type("Look: ");
  message.paste(first);
  message.type(" and ");
  message.mention("@alice");
  message.type(" ");
  message.paste(second);
  message.type(" ok");
  EXPECT_EQ(message.expanded(), "Look: " + first + " and @alice " + second + " ok");
}

TEST(Paste, ExpansionLeavesWhatIsNoLongerOrNeverWasAPaste) {
  const std::string long_paste(150, 'z');
  struct Case {
    const char* name;
    void (*edit)(Composer&);
    std::string kept;  // what the message reads, unexpanded
  };
  // Each edit runs after a 150-character paste and breaks one condition for expanding. The first
  // keeps the length, so the element still covers the changed words; the fourth ends one byte past
  // the text; the last leaves 149 characters stored against the 150 claimed.
  const Case cases[] = {
      {"a placeholder edited under its element",
       [](Composer& m) { m.text[2] = 'o'; },
       "[Posted text #1 (150 chars)]"},
      {"a placeholder whose element was dropped (text set anew)",
       [](Composer& m) { m.elements.clear(); },
       "[Pasted text #1 (150 chars)]"},
      {"a placeholder typed by hand with no paste stored",
       [](Composer& m) { m.pasted_texts.clear(); },
       "[Pasted text #1 (150 chars)]"},
      {"an element reaching past the text",
       [](Composer& m) { m.elements.back().end += 1; },
       "[Pasted text #1 (150 chars)]"},
      {"a placeholder claiming another length",
       [](Composer& m) { m.pasted_texts.begin()->second.pop_back(); },
       "[Pasted text #1 (150 chars)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Composer message;
    message.paste(long_paste);
    c.edit(message);
    EXPECT_EQ(message.expanded(), c.kept);
  }

  // Both placeholders read the same, so this shows that expansion goes by the element's range and
  // not by searching the text.
  Composer by_hand;  // typed by hand beside a real paste: only the real one expands
  by_hand.type("[Pasted text #1 (150 chars)] ");
  by_hand.paste(long_paste);
  EXPECT_EQ(by_hand.expanded(), "[Pasted text #1 (150 chars)] " + long_paste);
}

}  // namespace
}  // namespace zarn::tui::app
