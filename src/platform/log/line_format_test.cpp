/*
 * Pins the exact bytes of log lines, comparing whole strings so that spacing, quoting and the
 * final newline are all covered. Most tests run a table of inputs through one formatting function.
 * Full lines come from format_line, which adds the time, while tests of fields and messages use
 * format_body and so need no clock.
 */
#include "platform/log/line_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/log/daily_file.hpp"
#include "platform/log/line_format_test_support.hpp"

namespace zarn::platform::log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Each part of the time has its own value, and several need a leading zero, so swapped or unpadded
// parts would show in the text.
const system_clock::time_point kTime = sys_days{2025y / 12 / 14} + 9h + 3min + 7s + 123456us;

TEST(LineFormat, EveryLevel) {
  struct Case {
    Level level;
    std::string expected;
  };
  const Case cases[] = {
      {Level::Trace, "2025-12-14T09:03:07.123456Z TRACE zarn: message key=\"v\" n=3\n"},
      {Level::Debug, "2025-12-14T09:03:07.123456Z DEBUG zarn: message key=\"v\" n=3\n"},
      {Level::Info, "2025-12-14T09:03:07.123456Z  INFO zarn: message key=\"v\" n=3\n"},
      {Level::Warn, "2025-12-14T09:03:07.123456Z  WARN zarn: message key=\"v\" n=3\n"},
      {Level::Error, "2025-12-14T09:03:07.123456Z ERROR zarn: message key=\"v\" n=3\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(kTime, c.level, "zarn", "message", {{"key", "v"}, {"n", 3}}), c.expected);
  }
  EXPECT_EQ(format_line(kTime, Level::Info, "zarn_llm::anthropic", "no fields", {}),
            "2025-12-14T09:03:07.123456Z  INFO zarn_llm::anthropic: no fields\n");
}

// Puts one value into an otherwise fixed line, so a case only has to state how the value itself is
// written.
std::string field(const FieldValue& value) {
  return format_body(Level::Info, "t", "m", {{"k", value}});
}

TEST(LineFormat, EveryFieldKind) {
  const std::string owned = "owned";
  const std::string_view view = "view";
  struct Case {
    FieldValue value;
    std::string written;
  };
  // The integer limits show that signed and unsigned values keep separate 64-bit paths: the
  // largest unsigned value would come out as -1 if it were cast to signed. Text passed through
  // display keeps its quotes and backslashes bare, unlike plain strings.
  const Case cases[] = {
      {"literal", "\"literal\""},
      {owned, "\"owned\""},
      {view, "\"view\""},
      {"", "\"\""},
      {display("shown as is"), "shown as is"},
      {display("quote\" and \\ stay"), "quote\" and \\ stay"},
      {3, "3"},
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::size_t{7}, "7"},
      {static_cast<short>(-5), "-5"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {2.0f, "2"},
      {true, "true"},
      {false, "false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field(c.value), " INFO t: m k=" + c.written + "\n");
  }
  // A temporary lives until the end of the logging call.
  EXPECT_EQ(format_body(Level::Info, "t", "m", {{"k", std::string(40, 'x')}}),
            " INFO t: m k=\"" + std::string(40, 'x') + "\"\n");
}

TEST(LineFormat, QuotedTextEscapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The explicit length of 7 keeps the text after the NUL, where a plain literal would end. C2 A0
  // is the first code point past the escaped range, so it stays as it is, while a lone FF or a
  // cut-off C2 becomes U+FFFD, written EF BF BD.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line1\nline2\r\n", R"("line1\nline2\r\n")"},
      {"tab\there", R"("tab\there")"},
      {std::string("nul\0end", 7), R"("nul\u{0}end")"},
      {"\x01\x1b[31m\x7f", R"("\u{1}\u{1b}[31m\u{7f}")"},
      {"next line \xC2\x85 csi \xC2\x9B", R"("next line \u{85} csi \u{9b}")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0", "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xC2\xA0\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"\xC2", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.written);
  }
}

TEST(LineFormat, MessagesAndDisplayValuesStayOnOneLine) {
  // Field names are escaped as well as values, so a newline in a name cannot split the line. Only
  // the escape and bell bytes of the terminal sequence change; its printable part remains.
  EXPECT_EQ(format_body(Level::Warn, "zarn", "peer said:\n\x1b]0;title\x07 \"hi\" C:\\x",
                        {{"detail", display("a\nb")}, {"name\n", 1}}),
            " WARN zarn: peer said:\\n\\u{1b}]0;title\\u{7} \"hi\" C:\\x detail=a\\nb name\\n=1\n");
  // E2 82 is a three-byte sequence missing its last byte; the pair becomes a single U+FFFD and the
  // space after it survives.
  EXPECT_EQ(format_body(Level::Info, "zarn", "bad \xE2\x82 utf8", {}), " INFO zarn: bad \xEF\xBF\xBD utf8\n");
}

TEST(LineFormat, TimestampsAreUtcWithMicroseconds) {
  struct Case {
    system_clock::time_point time;
    std::string written;
  };
  // An extra 999ns must not round up to the next microsecond, and a time just before the epoch
  // must land on the previous day.
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000000Z"},
      {kTime, "2025-12-14T09:03:07.123456Z"},
      {kTime + 999ns, "2025-12-14T09:03:07.123456Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999999us, "2024-02-29T23:59:59.999999Z"},
      {system_clock::time_point{} - 1us, "1969-12-31T23:59:59.999999Z"},
      {sys_days{2026y / 1 / 1}, "2026-01-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_timestamp(out, c.time);
    EXPECT_EQ(out, c.written);
  }
}

// The second date checks the zero padding of both month and day.
TEST(LineFormat, DailyFileNameIsPrefixDotUtcDate) {
  EXPECT_EQ(daily_file_name("zarn.log", sys_days{2025y / 12 / 14}), "zarn.log.2025-12-14");
  EXPECT_EQ(daily_file_name("zarn.log", sys_days{2026y / 1 / 2}), "zarn.log.2026-01-02");
}

}  // namespace
}  // namespace zarn::platform::log
