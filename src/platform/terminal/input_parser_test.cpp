/*
 * Runs terminal byte streams through InputParser and compares the resulting events with tables of
 * expected ones. Each Case goes through three tests: its reads as listed, one byte per read, and
 * everything in one read, and all three must give the same list. parse_reads does that work on a
 * manual clock, ending with a late flush so that held bytes show up in the result too. The
 * separate tests at the end move the clock between calls to pin down deadlines, and check the text
 * describe produces, which failure messages also use.
 */
#include "platform/terminal/input_parser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/runtime/clock_test_support.hpp"

namespace zarn::platform::terminal {

// GoogleTest finds PrintTo by argument-dependent lookup, which reaches this namespace through the
// event types inside the variant. Moved into the unnamed namespace below, it would no longer be
// found for an InputEvent.
void PrintTo(const InputEvent& event, std::ostream* os) { *os << describe(event); }

namespace {

using namespace std::literals;
using platform::runtime::ManualClock;

constexpr Modifier kCtrl = Modifier::Ctrl;
constexpr Modifier kAlt = Modifier::Alt;
constexpr Modifier kShift = Modifier::Shift;

// Past every time-out, so that a final flush hands out whatever is still held.
constexpr auto kLongAfter = InputParser::kPasteTimeout + 1ms;

struct Case {
  std::string name;
  // Chunks passed to separate feed calls; where they are cut matters to GivesTheEvents alone,
  // since the other two tests join them first.
  std::vector<std::string> reads;
  std::vector<InputEvent> expected;  // including what the final time-out hands out
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Takes `from` by value, so the temporary returned by feed or flush_timeout has its events moved,
// not copied, into the list.
void append(std::vector<InputEvent>& to, std::vector<InputEvent> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Feeds all reads at the same instant, so no time-out can fall between them, then advances 1001ms,
// past both the 50ms and the 1000ms limit, and flushes once. After that the parser must hold
// nothing, whatever the input was. The checks are EXPECT and not ASSERT because ASSERT needs a
// function returning void.
std::vector<InputEvent> parse_reads(const std::vector<std::string>& reads) {
  ManualClock clock;
  InputParser parser;
  std::vector<InputEvent> events;
  for (const auto& read : reads) append(events, parser.feed(read, clock.now_monotonic()));
  clock.advance(kLongAfter);
  append(events, parser.flush_timeout(clock.now_monotonic()));
  EXPECT_TRUE(parser.idle());
  EXPECT_EQ(parser.pending_deadline(), std::nullopt);
  return events;
}

std::string joined(const std::vector<std::string>& reads) {
  std::string all;
  for (const auto& r : reads) all += r;
  return all;
}

class InputParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(InputParserCases, GivesTheEvents) { EXPECT_EQ(parse_reads(GetParam().reads), GetParam().expected); }

TEST_P(InputParserCases, ByteByByteGivesTheSameEvents) {
  std::vector<std::string> bytes;
  // The count-and-character constructor makes a one-byte string even for NUL, which ctrl_space
  // relies on.
  for (const char c : joined(GetParam().reads)) bytes.emplace_back(1, c);
  EXPECT_EQ(parse_reads(bytes), GetParam().expected);
}

TEST_P(InputParserCases, WholeGivesTheSameEvents) {
  EXPECT_EQ(parse_reads({joined(GetParam().reads)}), GetParam().expected);
}

// Generic because Case and EscCase both use it. GoogleTest accepts only letters, digits and
// underscores here, and a name must be unique within its instantiation; ctrl_c can appear under
// both Legacy and Kitty.
const auto kName = [](const auto& test) { return test.param.name; };

// A control byte stands for Ctrl plus the character 0x60 higher for letters (0x03 gives c) or 0x40
// higher for 0x1f, which gives an underscore; Enter, Tab and Backspace are the exceptions. The s
// suffix on "\0" keeps the NUL, which would otherwise end the string at once, and "\x1b" "a" is
// split because the hex escape would take the a as another digit. An Esc followed by [ or O and
// then silence is Alt plus that character, while a second Esc never makes Alt+Esc: the first
// becomes a key and the second may start a sequence.
INSTANTIATE_TEST_SUITE_P(
    Legacy, InputParserCases,
    ::testing::Values(
        Case{"ctrl_c", {"\x03"}, {char_event('c', kCtrl)}},
        Case{"ctrl_a", {"\x01"}, {char_event('a', kCtrl)}},
        Case{"ctrl_space", {"\0"s}, {char_event(' ', kCtrl)}},
        Case{"ctrl_underscore", {"\x1f"}, {char_event('_', kCtrl)}},
        Case{"enter", {"\r"}, {key_event(Key::Enter)}},
        Case{"line_feed_is_ctrl_j", {"\n"}, {char_event('j', kCtrl)}},
        Case{"tab", {"\t"}, {key_event(Key::Tab)}},
        Case{"backspace", {"\x7f"}, {key_event(Key::Backspace)}},
        Case{"backspace_as_ctrl_h", {"\x08"}, {key_event(Key::Backspace)}},
        Case{"letters", {"ab"}, {char_event('a'), char_event('b')}},
        Case{"alt_letter", {"\x1b" "a"}, {char_event('a', kAlt)}},
        Case{"alt_backspace", {"\x1b\x7f"}, {key_event(Key::Backspace, kAlt)}},
        Case{"alt_enter", {"\x1b\r"}, {key_event(Key::Enter, kAlt)}},
        Case{"alt_ctrl_c", {"\x1b\x03"}, {char_event('c', kAlt | kCtrl)}},
        Case{"alt_non_ascii", {"\x1b\xc3\xa9"}, {char_event(U'é', kAlt)}},
        Case{"lone_esc_after_time_out", {"\x1b"}, {key_event(Key::Esc)}},
        Case{"two_escs", {"\x1b\x1b"}, {key_event(Key::Esc), key_event(Key::Esc)}},
        Case{"esc_then_arrow", {"\x1b\x1b[A"}, {key_event(Key::Esc), key_event(Key::Up)}},
        Case{"alt_bracket_after_time_out", {"\x1b["}, {char_event('[', kAlt)}},
        Case{"alt_o_after_time_out", {"\x1bO"}, {char_event('O', kAlt)}}),
    kName);

// The terminal's answers about itself; an Esc P that starts no version report is Alt+Shift+P.
INSTANTIATE_TEST_SUITE_P(
    DeviceReports, InputParserCases,
    ::testing::Values(
        Case{"primary_attributes", {"\x1b[?62;22c"}, {DeviceReportEvent{DeviceReportEvent::Kind::PrimaryAttributes, "62;22"}}},
        Case{"secondary_attributes", {"\x1b[>84;0;0c"},
             {DeviceReportEvent{DeviceReportEvent::Kind::SecondaryAttributes, "84;0;0"}}},
        Case{"version_report", {"\x1bP>|kitty(0.26.5)\x1b\\"},
             {DeviceReportEvent{DeviceReportEvent::Kind::Version, "kitty(0.26.5)"}}},
        Case{"version_report_in_pieces", {"\x1bP>|tmux ", "3.3a\x1b", "\\x"},
             {DeviceReportEvent{DeviceReportEvent::Kind::Version, "tmux 3.3a"}, char_event('x')}},
        Case{"alt_shift_p", {"\x1bPx"}, {char_event('P', kAlt), char_event('x')}},
        Case{"alt_shift_p_after_time_out", {"\x1bP"}, {char_event('P', kAlt)}},
        Case{"other_strings_are_dropped", {"\x1bP>1$r0m\x1b\\a"}, {char_event('a')}}),
    kName);

// The modifier parameter is one more than a bit mask of Shift 1, Alt 2 and Ctrl 4, so 6 means 5,
// Ctrl+Shift. R is ambiguous: bare it is F3, with 12;40 it is a cursor position. The resize report
// lists rows before columns, but ResizeEvent takes columns first, hence 24;80 becomes {80, 24}. A
// dropped sequence must be consumed through its final byte, or its digits would appear as typing;
// the x or y after it proves that reading resumes at the right place. A control byte that breaks a
// sequence off still counts as a key.
INSTANTIATE_TEST_SUITE_P(
    Sequences, InputParserCases,
    ::testing::Values(
        Case{"ss3_up", {"\x1bOA"}, {key_event(Key::Up)}},
        Case{"ss3_f1", {"\x1bOP"}, {key_event(Key::F1)}},
        Case{"ss3_keypad_enter", {"\x1bOM"}, {key_event(Key::Enter)}},
        Case{"csi_arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"},
             {key_event(Key::Up), key_event(Key::Down), key_event(Key::Right), key_event(Key::Left)}},
        Case{"alt_left", {"\x1b[1;3D"}, {key_event(Key::Left, kAlt)}},
        Case{"ctrl_shift_right", {"\x1b[1;6C"}, {key_event(Key::Right, kCtrl | kShift)}},
        Case{"home_end", {"\x1b[H\x1b[F\x1b[1~\x1b[4~"},
             {key_event(Key::Home), key_event(Key::End), key_event(Key::Home), key_event(Key::End)}},
        Case{"insert_delete", {"\x1b[2~\x1b[3~"}, {key_event(Key::Insert), key_event(Key::Delete)}},
        Case{"ctrl_delete", {"\x1b[3;5~"}, {key_event(Key::Delete, kCtrl)}},
        Case{"page_up_down", {"\x1b[5~\x1b[6~"}, {key_event(Key::PageUp), key_event(Key::PageDown)}},
        Case{"function_keys", {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~"},
             {key_event(Key::F5), key_event(Key::F6), key_event(Key::F10), key_event(Key::F11),
              key_event(Key::F12)}},
        Case{"shift_f1_and_f3", {"\x1b[1;2P\x1b[R"}, {key_event(Key::F1, kShift), key_event(Key::F3)}},
        Case{"shift_tab", {"\x1b[Z"}, {key_event(Key::Tab, kShift)}},
        Case{"unknown_tilde_dropped", {"\x1b[99~x"}, {char_event('x')}},
        Case{"broken_off_by_a_control", {"\x1b[1;\x03"}, {char_event('c', kCtrl)}},
        Case{"broken_off_by_esc", {"\x1b[1\x1b[A"}, {key_event(Key::Up)}},
        Case{"overlong_parameters_dropped", {"\x1b[" + std::string(100, '1') + "~y"}, {char_event('y')}},
        Case{"focus_ignored", {"\x1b[I\x1b[Ox"}, {char_event('x')}},
        Case{"sgr_mouse_ignored", {"\x1b[<0;10;5M\x1b[<0;10;5mx"}, {char_event('x')}},
        Case{"mode_answer_ignored", {"\x1b[?2026;2$y\x1b[?1u"}, {}},
        Case{"cursor_position_between_letters", {"x\x1b[12;40Ry"},
             {char_event('x'), CursorPositionEvent{12, 40}, char_event('y')}},
        Case{"in_band_resize", {"\x1b[48;24;80;480;640t"}, {ResizeEvent{80, 24}}}),
    kName);

// The number after the colon in the modifier field is the event kind: 2 repeat, 3 release. Super
// adds 8 to the mask, so 9 is Super alone, and Caps Lock adds 64 and is ignored: 69 - 1 = 68 = 64
// + 4, plain Ctrl. With Shift, the alternate code after the key code is used (49:33 gives an
// exclamation mark); without one a letter is capitalised. Esc arrives here as a complete sequence,
// so it needs no time-out.
INSTANTIATE_TEST_SUITE_P(
    Kitty, InputParserCases,
    ::testing::Values(
        Case{"ctrl_c", {"\x1b[99;5u"}, {char_event('c', kCtrl)}},
        Case{"ctrl_c_repeat", {"\x1b[99;5:2u"}, {char_event('c', kCtrl, KeyKind::Repeat)}},
        Case{"ctrl_c_release", {"\x1b[99;5:3u"}, {char_event('c', kCtrl, KeyKind::Release)}},
        Case{"ctrl_c_with_caps_lock", {"\x1b[99;69u"}, {char_event('c', kCtrl)}},
        Case{"shift_enter", {"\x1b[13;2u"}, {key_event(Key::Enter, kShift)}},
        Case{"enter_release", {"\x1b[13;1:3u"}, {key_event(Key::Enter, {}, KeyKind::Release)}},
        Case{"esc", {"\x1b[27u"}, {key_event(Key::Esc)}},
        Case{"super_a", {"\x1b[97;9u"}, {char_event('a', Modifier::Super)}},
        Case{"shifted_key_used", {"\x1b[97:65;2u"}, {char_event('A', kShift)}},
        Case{"shift_letter_without_shifted_key", {"\x1b[97;2u"}, {char_event('A', kShift)}},
        Case{"shifted_key_of_a_digit", {"\x1b[49:33;2u"}, {char_event('!', kShift)}},
        Case{"ctrl_shift_c", {"\x1b[99:67;6u"}, {char_event('C', kCtrl | kShift)}},
        Case{"keypad_enter_and_digit", {"\x1b[57414u\x1b[57400u"}, {key_event(Key::Enter), char_event('1')}},
        Case{"modifier_key_alone_ignored", {"\x1b[57441;2u"}, {}},
        Case{"arrow_repeat", {"\x1b[1;1:2A"}, {key_event(Key::Up, {}, KeyKind::Repeat)}},
        Case{"tilde_release", {"\x1b[3;1:3~"}, {key_event(Key::Delete, {}, KeyKind::Release)}}),
    kName);

// xterm's modifyOtherKeys form: CSI 27 ; modifiers ; code ~.
INSTANTIATE_TEST_SUITE_P(
    ModifyOtherKeys, InputParserCases,
    ::testing::Values(
        Case{"shift_enter", {"\x1b[27;2;13~"}, {key_event(Key::Enter, kShift)}},
        Case{"alt_enter", {"\x1b[27;3;13~"}, {key_event(Key::Enter, kAlt)}},
        Case{"ctrl_enter", {"\x1b[27;5;13~"}, {key_event(Key::Enter, kCtrl)}},
        Case{"ctrl_shift_enter", {"\x1b[27;6;13~"}, {key_event(Key::Enter, kCtrl | kShift)}},
        Case{"ctrl_alt_enter", {"\x1b[27;7;13~"}, {key_event(Key::Enter, kCtrl | kAlt)}},
        Case{"enter_without_modifiers", {"\x1b[27;1;13~"}, {key_event(Key::Enter)}},
        Case{"shift_enter_with_caps_lock", {"\x1b[27;66;13~"}, {key_event(Key::Enter, kShift)}},
        Case{"shift_enter_between_letters", {"a\x1b[27;2;13~b"},
             {char_event('a'), key_event(Key::Enter, kShift), char_event('b')}},
        Case{"shift_tab", {"\x1b[27;2;9~"}, {key_event(Key::Tab, kShift)}},
        Case{"ctrl_backspace", {"\x1b[27;5;127~"}, {key_event(Key::Backspace, kCtrl)}},
        Case{"shift_esc", {"\x1b[27;2;27~"}, {key_event(Key::Esc, kShift)}},
        Case{"ctrl_c", {"\x1b[27;5;99~"}, {char_event('c', kCtrl)}},
        Case{"ctrl_shift_letter_by_its_lower_case", {"\x1b[27;6;99~"}, {char_event('C', kCtrl | kShift)}},
        Case{"ctrl_shift_letter_by_its_capital", {"\x1b[27;6;67~"}, {char_event('C', kCtrl | kShift)}},
        Case{"alt_digit", {"\x1b[27;3;49~"}, {char_event('1', kAlt)}},
        Case{"ctrl_non_ascii", {"\x1b[27;5;233~"}, {char_event(U'é', kCtrl)}},
        Case{"control_code_dropped", {"\x1b[27;5;3~x"}, {char_event('x')}},
        Case{"missing_code_dropped", {"\x1b[27;2~x"}, {char_event('x')}},
        Case{"other_tilde_keys_unchanged", {"\x1b[3;5~"}, {key_event(Key::Delete, kCtrl)}}),
    kName);

// Text passes through unchanged, line ends and escape sequences included, except that invalid
// UTF-8 becomes U+FFFD. In escapes_inside_kept the Esc just before the end marker looks like its
// start; when a second Esc follows, the first must go back into the text and matching must restart
// at the second. A partial marker left at the time-out is likewise returned as text.
INSTANTIATE_TEST_SUITE_P(
    Paste, InputParserCases,
    ::testing::Values(
        Case{"over_three_reads", {"\x1b[200~a", "\r\n", "b\x1b[201~"}, {PasteEvent{"a\r\nb"}}},
        Case{"end_marker_split", {"\x1b[200~x\x1b[2", "01~y"}, {PasteEvent{"x"}, char_event('y')}},
        Case{"escapes_inside_kept", {"\x1b[200~a\x1b[Ab\x1b\x1b[201~"}, {PasteEvent{"a\x1b[Ab\x1b"}}},
        Case{"empty", {"\x1b[200~\x1b[201~"}, {PasteEvent{""}}},
        Case{"invalid_utf8_replaced", {"\x1b[200~a\xff" "b\x1b[201~"}, {PasteEvent{"a\xef\xbf\xbd" "b"}}},
        Case{"unfinished_after_time_out", {"\x1b[200~abc\x1b[20"}, {PasteEvent{"abc\x1b[20"}}},
        Case{"stray_end_marker_ignored", {"\x1b[201~z"}, {char_event('z')}}),
    kName);

// A broken sequence gives one U+FFFD for as many bytes as could still have begun a valid
// character, so F0 9F 98 gives one. ED may not be followed by A0, so ED A0 80 gives three, and C0
// can never start a character, so C0 AF gives two. The byte that breaks a sequence is read afresh,
// which keeps the b, or the Esc of an arrow key.
INSTANTIATE_TEST_SUITE_P(
    Utf8, InputParserCases,
    ::testing::Values(
        Case{"two_bytes", {"\xc3\xa9"}, {char_event(U'é')}},
        Case{"split_over_reads", {"\xe2\x82", "\xac"}, {char_event(U'€')}},
        Case{"four_bytes", {"\xf0\x9f", "\x98", "\x80"}, {char_event(U'😀')}},
        Case{"invalid_lead", {"\xff" "a"}, {char_event(0xFFFD), char_event('a')}},
        Case{"truncated_before_ascii", {"a\xe2\x82" "b"},
             {char_event('a'), char_event(0xFFFD), char_event('b')}},
        Case{"truncated_before_esc", {"\xe2\x1b[A"}, {char_event(0xFFFD), key_event(Key::Up)}},
        Case{"overlong", {"\xc0\xaf"}, {char_event(0xFFFD), char_event(0xFFFD)}},
        Case{"surrogate", {"\xed\xa0\x80"}, {char_event(0xFFFD), char_event(0xFFFD), char_event(0xFFFD)}},
        Case{"truncated_at_the_end", {"\xf0\x9f\x98"}, {char_event(0xFFFD)}}),
    kName);

// The same Esc and "a", the "a" arriving `delay` later: before the time-out they are Alt+a.
struct EscCase {
  std::string name;
  // Time between the Esc and the flush that precedes the "a".
  std::chrono::milliseconds delay;
  std::vector<InputEvent> expected;
};

void PrintTo(const EscCase& c, std::ostream* os) { *os << c.name; }

class EscTimeout : public ::testing::TestWithParam<EscCase> {};

// Flushes before feeding, in the order the caller's poll loop uses: whatever is due must leave the
// parser before the new byte can join it.
TEST_P(EscTimeout, DecidesBetweenEscAndAlt) {
  ManualClock clock;
  InputParser parser;
  std::vector<InputEvent> events = parser.feed("\x1b", clock.now_monotonic());
  clock.advance(GetParam().delay);
  append(events, parser.flush_timeout(clock.now_monotonic()));
  append(events, parser.feed("a", clock.now_monotonic()));
  EXPECT_EQ(events, GetParam().expected);
}

// The deadline itself counts as passed: at 49ms the Esc is still held and joins the a, at exactly
// 50ms it is already a key.
INSTANTIATE_TEST_SUITE_P(
    Delays, EscTimeout,
    ::testing::Values(EscCase{"at_49ms_alt", 49ms, {char_event('a', kAlt)}},
                      EscCase{"at_50ms_esc", 50ms, {key_event(Key::Esc), char_event('a')}}),
    kName);

// With Esc at 0ms and the bracket at 40ms, the deadline moves to 90ms instead of staying at 50ms,
// so a slow sequence gets the full wait after each byte.
TEST(InputParser, DeadlineCountsFromTheLastByte) {
  ManualClock clock;
  InputParser parser;
  EXPECT_EQ(parser.pending_deadline(), std::nullopt);
  EXPECT_TRUE(parser.feed("\x1b", clock.now_monotonic()).empty());
  clock.advance(40ms);
  EXPECT_TRUE(parser.feed("[", clock.now_monotonic()).empty());
  EXPECT_EQ(parser.pending_deadline(), clock.now_monotonic() + InputParser::kEscapeTimeout);
  EXPECT_FALSE(parser.idle());
}

// A flush at 50ms, enough to release a lone Esc, must leave the paste held; the end marker then
// completes it from feed, without another flush.
TEST(InputParser, UnfinishedPasteWaitsLonger) {
  ManualClock clock;
  InputParser parser;
  EXPECT_TRUE(parser.feed("\x1b[200~abc", clock.now_monotonic()).empty());
  EXPECT_EQ(parser.pending_deadline(), clock.now_monotonic() + InputParser::kPasteTimeout);
  clock.advance(InputParser::kEscapeTimeout);
  EXPECT_TRUE(parser.flush_timeout(clock.now_monotonic()).empty());
  EXPECT_EQ(parser.feed("\x1b[201~", clock.now_monotonic()), std::vector<InputEvent>{PasteEvent{"abc"}});
  EXPECT_TRUE(parser.idle());
}

// The strings are compared exactly, so the modifier order Ctrl, Alt, Shift is part of the format,
// whatever order they were combined in.
TEST(InputParser, DescribesEvents) {
  EXPECT_EQ(describe(char_event('c', kCtrl, KeyKind::Repeat)), "Ctrl+Char(U+0063 'c') repeat");
  EXPECT_EQ(describe(key_event(Key::Left, kAlt | kShift)), "Alt+Shift+Left");
  EXPECT_EQ(describe(PasteEvent{"a\r\n"}), "Paste(\"a\\r\\n\")");
  EXPECT_EQ(describe(CursorPositionEvent{3, 7}), "CursorPosition(row 3, column 7)");
}

}  // namespace
}  // namespace zarn::platform::terminal
