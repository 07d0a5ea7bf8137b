#pragma once

#include <string>

namespace zarn::platform::text {

// The fewest decimal digits that read back as the same double, the closest such when there are
// several: value = d.ddd × 10^exponent, the digits without leading or trailing zeros ("0" for
// zero). The sign is kept for -0.0 too.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// For finite values only.
ShortestDigits shortest_digits(double value);

// The digits without an exponent, an integer padded with zeros: "0.001", "12.5", "-0",
// "1000000000000000000000" for 1e21.
std::string positional_digits(const ShortestDigits& digits);

// The shortest digits laid out as std::to_chars(first, last, value) does: positional or
// scientific ("1e+21", "5e-324"), whichever is shorter, positional on a tie. Finite values only.
std::string shortest_text(double value);

}  // namespace zarn::platform::text
