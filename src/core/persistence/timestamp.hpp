#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

// Date-times of session files: UTC, written as RFC 3339 text ending in "Z".
//
//   format_timestamp(t)                              // "2025-05-06T08:00:09.250Z"
//   parse_timestamp("2025-01-31 11:00:00+01:00")    // 10:00:00 UTC that day
namespace zarn::core::persistence {

using Timestamp = std::chrono::system_clock::time_point;

// The fraction is left out on a whole second and otherwise has 3, 6 or 9 digits, the fewest
// that keep it exact.
std::string format_timestamp(Timestamp time);

// A date, "T", "t" or white space, a time with an optional fraction (digits beyond nanoseconds
// are dropped), optional white space, then "Z", an offset such as +01:00, -0530 or −05 30, or
// "UTC" in any case. Fails with the message of the first fault: "input is out of range",
// "input contains invalid characters", "premature end of input" or "trailing input".
[[nodiscard]] std::expected<Timestamp, std::string> parse_timestamp(std::string_view text);

}  // namespace zarn::core::persistence
