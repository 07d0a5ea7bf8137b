/*
 * Checks timestamp parsing with tables of input and expected outcome, and formatting along with it
 * by writing accepted times back as text. Accepted forms are compared with their UTC text and
 * rejected ones with the exact message. The last test pins both edges of the range the clock can
 * hold.
 */
#include "core/persistence/timestamp.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zarn::core::persistence {
namespace {

TEST(Timestamp, LenientFormsReadAsUtc) {
  // Each row pairs an input with the text it must format to. Offsets may move the date: 23:30 at
  // -01:00 on 31 January is 00:30 UTC on 1 February, and the leap second of 2016 becomes the first
  // second of 2017.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"2025-01-31T10:00:00Z", "2025-01-31T10:00:00Z"},
      {"2025-01-31t10:00:00z", "2025-01-31T10:00:00Z"},
      {"2025-01-31 11:00:00+01:00", "2025-01-31T10:00:00Z"},
      {"2025-01-31T10:00:00 utc", "2025-01-31T10:00:00Z"},
      {"2025-01-31T10:00:00UTC", "2025-01-31T10:00:00Z"},
      {"2025-01-31T04:30:00-0530", "2025-01-31T10:00:00Z"},
      {"2025-01-31T04:30:00\xe2\x88\x92" "05 30", "2025-01-31T10:00:00Z"},
      {"2025-1-1T1:2:3Z", "2025-01-01T01:02:03Z"},
      {"2025-01-31 T 10:00:00 Z", "2025-01-31T10:00:00Z"},
      {"2025-01-31T23:30:00-01:00", "2025-02-01T00:30:00Z"},
      {"2024-02-29T10:00:00Z", "2024-02-29T10:00:00Z"},
      {"2025-01-31T10:00:00.1234567891234Z", "2025-01-31T10:00:00.123456789Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
  };
  for (const auto& [text, utc] : cases) {
    auto time = parse_timestamp(text);
    // ASSERT leaves the test at the first bad row, since the value may not be read from a failed
    // result.
    ASSERT_TRUE(time.has_value()) << text << ": " << time.error();
    EXPECT_EQ(format_timestamp(*time), utc) << text;
  }
}

TEST(Timestamp, FirstFaultNamesTheMessage) {
  // The row with month 13 and zone "Q" has two faults and must name the month, which is read
  // first. White space is skipped before the zone but not after it, so "Z " counts as trailing
  // input.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", "premature end of input"},
      {"2025-01-31", "premature end of input"},
      {"2025-01-31T10:00:00", "premature end of input"},
      {"2025-01-31T10:00:00+01", "premature end of input"},
      {"2025-01-31T10:00:00.", "premature end of input"},
      {"2025-01-31T10:00:00 UT", "premature end of input"},
      {"2025-13-01T10:00:00Z", "input is out of range"},
      {"2025-02-29T10:00:00Z", "input is out of range"},
      {"2025-01-31T24:00:00Z", "input is out of range"},
      {"2025-01-31T10:60:00Z", "input is out of range"},
      {"2025-01-31T10:00:00+24:00", "input is out of range"},
      {"2025-00-31T10:00:00Z", "input is out of range"},
      {"2025-01-31X10:00:00Z", "input contains invalid characters"},
      {"2025/01/31T10:00:00Z", "input contains invalid characters"},
      {"20250-01-31T10:00:00Z", "input contains invalid characters"},
      {"2025-01-31T10:00:00Q", "input contains invalid characters"},
      {"2025-01-31T10:00:00 UTX", "input contains invalid characters"},
      {"2025-13-01T10:00:00Q", "input is out of range"},
      {"2025-01-31T10:00:00Z ", "trailing input"},
      {"2025-01-31T10:00:00+01:00:00", "trailing input"},
  };
  for (const auto& [text, message] : cases) {
    auto time = parse_timestamp(text);
    ASSERT_FALSE(time.has_value()) << text;
    EXPECT_EQ(time.error(), message) << text;
  }
}

// The clock counts nanoseconds in 64 bits, so only about 1677 to 2262 fit; a session file may
// still name any four-digit year.
TEST(Timestamp, YearsBeyondTheClockAreOutOfRange) {
  // The last row looks in range as written, but 21:47:16 at -02:00 is 23:47:16 UTC, one second
  // past the last accepted whole second. The limit must therefore be applied after the offset.
  for (std::string_view text : {"4050-01-31T10:00:00.000000001Z", "9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z",
                                "1677-09-21T00:12:43Z", "2262-04-11T23:47:17Z", "2262-04-11T21:47:16-02:00"}) {
    auto time = parse_timestamp(text);
    ASSERT_FALSE(time.has_value()) << text;
    EXPECT_EQ(time.error(), "input is out of range") << text;
  }
  // The outermost accepted seconds: the latest with its largest fraction, and the earliest reached
  // through an offset, 00:13:45 less one minute.
  for (auto [text, utc] : {std::pair<std::string_view, std::string_view>{"2262-04-11T23:47:15.999999999Z",
                                                                        "2262-04-11T23:47:15.999999999Z"},
                           {"1677-09-21T00:13:45+00:01", "1677-09-21T00:12:45Z"}}) {
    auto time = parse_timestamp(text);
    ASSERT_TRUE(time.has_value()) << text << ": " << time.error();
    EXPECT_EQ(format_timestamp(*time), utc);
  }
}

}  // namespace
}  // namespace zarn::core::persistence
