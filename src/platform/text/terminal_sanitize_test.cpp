/*
 * Runs the three sanitising functions on fixed tables of byte strings, and sanitize_for_terminal
 * and sanitize_for_single_line on random mixtures as well. The terminal output is held to three
 * rules that need no expected text: it is valid UTF-8, its only controls are line feed and tab,
 * and a second pass leaves it alone. The tables add the exact bytes expected, so text that is lost
 * or left over shows up too. Output of show_controls goes through the single-line sanitiser, which
 * must find nothing to change.
 */
#include "platform/text/terminal_sanitize.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text/code_points.hpp"
#include "platform/text/utf8.hpp"

namespace zarn::platform::text {
namespace {

using namespace std::string_literals;

// A std::string rather than the view it is made from, so that the tables can join it to literals
// with +.
const std::string R(kReplacementCharacter);

// One row for either table; the name serves only to identify a failing row. A plain literal stops
// at its first NUL when it becomes a std::string, so inputs holding a NUL need the s suffix.
struct HostileCase {
  std::string name;
  std::string input;
  std::string expected;
};

// Some literals are split in two because a hex escape takes in every hex digit after it: "\x9B"
// "31m" written as one would read 9B31 as a single value. In the "cr run" row, "\r\r\n" counts as
// one break and so does "\r\r", which gives "a\nb\nc".
const std::vector<HostileCase>& hostile_cases() {
  static const std::vector<HostileCase> cases = {
      {"plain text passes", "plain \xC3\xA9 text\n\tindented", "plain \xC3\xA9 text\n\tindented"},
      {"csi colour", "\x1B[31mred\x1B[0m plain", "red plain"},
      {"csi true colour", "\x1B[38;2;255;0;0mx", "x"},
      {"csi private mode", "\x1B[?25lhidden cursor\x1B[?1049h", "hidden cursor"},
      {"csi cursor movement", "a\x1B[2J\x1B[1;1Hb\x1B[3A", "ab"},
      {"csi unterminated at end", "a\x1B[31", "a"},
      {"csi broken by a line feed", "\x1B[31\nX", "\nX"},
      {"osc title with bel", "a\x1B]0;evil title\x07" "b", "ab"},
      {"osc title with st", "a\x1B]2;evil title\x1B\\b", "ab"},
      {"osc hyperlink", "\x1B]8;;https://evil.example/\x1B\\link\x1B]8;;\x1B\\", "link"},
      {"osc clipboard write", "\x1B]52;c;ZWNobyBoaQ==\x07", ""},
      {"osc unterminated", "a\x1B]0;title and more", "a"},
      {"osc aborted by can", "\x1B]0;x\x18visible", "visible"},
      {"dcs", "a\x1BPq#0;2;0;0;0#0~~\x1B\\b", "ab"},
      {"sos pm apc", "\x1BXs\x1B\\\x1B^p\x1B\\\x1B_Gf=100;AAAA\x1B\\ok", "ok"},
      {"lone esc at end", "abc\x1B", "abc"},
      {"esc before esc", "\x1B\x1B[1mX", "X"},
      {"two-byte sequences", "\x1B" "7saved\x1B" "8\x1B" "c\x1BM", "saved"},
      {"charset designation", "\x1B(Bx\x1B)0y", "xy"},
      {"esc before non-ascii", "\x1B\xC3\xA9", "\xC3\xA9"},
      {"c1 csi as utf-8", "\xC2\x9B" "31mred", "red"},
      {"c1 osc with c1 st", "\xC2\x9D" "0;title\xC2\x9C" "x", "x"},
      {"c1 dcs", "\xC2\x90q\xC2\x9C" "x", "x"},
      {"other c1 removed", "a\xC2\x84\xC2\x8D" "b", "ab"},
      {"nel becomes a line break", "a\xC2\x85" "b", "a\nb"},
      {"raw 8-bit csi is invalid utf-8", "a\x9B" "31m", "a" + R + "31m"},
      {"cr overwrite", "safe\rrm -rf /", "safe\nrm -rf /"},
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"cr run", "a\r\r\nb\r\rc", "a\nb\nc"},
      {"backspace overwrite", "abc\b\b\bxyz", "abcxyz"},
      {"other c0 and del", "a\x07\x00\x0B\x0C\x7F"s + "b", "ab"},
      {"bidi override", "file\xE2\x80\xAEtxt.exe", "filetxt.exe"},
      {"bidi isolates", "\xE2\x81\xA6" "a\xE2\x81\xA9", "a"},
      {"invalid utf-8", "a\xFF" "b\xE2\x82", "a" + R + "b" + R},
  };
  return cases;
}

// Looks at code points, not bytes: the C1 control U+009B is stored as C2 9B, while the byte 9F is
// also an ordinary part of the emoji F0 9F 98 80 and must not count as a control.
bool only_allowed_controls(std::string_view text) {
  for (const CodePoint& cp : code_points(text)) {
    const char32_t c = cp.value;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (control && c != '\n' && c != '\t') return false;
  }
  return true;
}

void expect_terminal_safe(std::string_view output) {
  EXPECT_TRUE(is_valid_utf8(output));
  EXPECT_TRUE(only_allowed_controls(output));
}

TEST(TerminalSanitize, HostileInputs) {
  for (const auto& c : hostile_cases()) {
    const std::string out = sanitize_for_terminal(c.input);
    EXPECT_EQ(out, c.expected) << c.name;
    expect_terminal_safe(out);
    // Taking a sequence out brings its neighbours together, and they must not form a new sequence
    // that a second pass would act on.
    EXPECT_EQ(sanitize_for_terminal(out), out) << c.name << ": not idempotent";
  }
}

TEST(TerminalSanitize, BidiControlsCanBeKept) {
  const std::string rtl = "\xE2\x80\xAB\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xE2\x80\xAC";  // RLE shalom PDF
  EXPECT_EQ(sanitize_for_terminal(rtl, {.strip_bidi_controls = false}), rtl);
  // By default both three-byte marks go, U+202B in front and U+202C behind, and the eight bytes of
  // the four letters stay.
  EXPECT_EQ(sanitize_for_terminal(rtl), "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
}

TEST(TerminalSanitize, SingleLineReplacesEveryLineBreak) {
  // Four kinds of break each give one space: "\r\n" counts once, and NEL counts although it is two
  // bytes long. The tab is no break and stays.
  EXPECT_EQ(sanitize_for_single_line("a\nb\r\nc\rd\xC2\x85" "e\tf"), "a b c d e\tf");
  EXPECT_EQ(sanitize_for_single_line("one\ntwo\x1B[0m", "\xE2\x8F\x8E"), "one\xE2\x8F\x8Etwo");
  EXPECT_EQ(sanitize_for_single_line("no breaks"), "no breaks");
}

TEST(TerminalSanitize, ShowControlsKeepsEveryCharacterInSight) {
  const HostileCase cases[] = {
      {"plain text passes", "ls -l \xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "ls -l \xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"line feed", "ls\nrm -rf ~", "ls\u23CErm -rf ~"},
      {"crlf and a lone cr", "a\r\nb\rc", "a\u240D\u23CEb\u240Dc"},
      {"tab", "a\tb", "a\u2409b"},
      {"escape sequence shown, not acting", "\x1B[2Jx", "\u241B[2Jx"},
      {"nul, bell, backspace and del", "a\0\x07\b\x7F"s + "b", "a\u2400\u2407\u2408\u2421b"},
      {"c1 controls", "a\xC2\x9B" "31m\xC2\x85", "a<U+009B>31m<U+0085>"},
      {"bidi override", "file\xE2\x80\xAEtxt.exe", "file<U+202E>txt.exe"},
      {"zero width space and bom", "a\xE2\x80\x8B" "b\xEF\xBB\xBF", "a<U+200B>b<U+FEFF>"},
      {"line separator", "a\xE2\x80\xA8" "b", "a<U+2028>b"},
      {"invalid utf-8", "a\xFF" "b\xE2\x82", "a" + R + "b" + R},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = show_controls(c.input);
    EXPECT_EQ(shown, c.expected);
    // This fails if show_controls lets a raw control or line break through, even in a row whose
    // expected text has the same mistake.
    EXPECT_EQ(sanitize_for_single_line(shown), shown) << "nothing left for the sanitiser to take";
  }
}

// Random mixtures of sequence pieces, controls and invalid bytes: whatever the order, nothing
// unsafe may survive and a second pass changes nothing.
TEST(TerminalSanitize, RandomMixturesComeOutSafe) {
  // Pieces are cut so that neighbours can combine: "\xC2" followed by "\x9B" makes a C1 CSI, while
  // either one alone is invalid UTF-8. The NUL needs its s suffix, or the piece would be empty.
  const std::vector<std::string> pieces = {
      "\x1B", "[", "]", "P", "_", "\\", "\x07", "\x18", "31", ";", "m", "?", "\r", "\n", "\t", "\b",
      "\x7F", "\xC2\x9B", "\xC2\x9C", "\xC2\x9D", "\xC2\x85", "\xC2", "\x9B", "\xFF", "\xE2\x80", "\xE2\x80\xAE",
      "\xE4\xB8\xAD", "text", " ", "\0"s, "\xF0\x9F\x98\x80", "\xCC\x81"};
  // The fixed seed repeats the same inputs on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20240601);
  // Both bounds of the distribution are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
    const std::string out = sanitize_for_terminal(input);
    expect_terminal_safe(out);
    ASSERT_EQ(sanitize_for_terminal(out), out) << "input bytes: " << input.size();
    const std::string line = sanitize_for_single_line(input);
    ASSERT_EQ(line.find('\n'), std::string::npos);
    expect_terminal_safe(line);
  }
}

}  // namespace
}  // namespace zarn::platform::text
