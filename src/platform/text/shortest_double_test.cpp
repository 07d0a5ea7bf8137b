/*
 * Compares the double formatting with std::to_chars, which serves as the reference. The helpers
 * give the standard's plain and scientific spellings and rebuild the latter from ShortestDigits,
 * so that layout and digits are checked separately. Chosen edge values and seeded random ones feed
 * that comparison, and two small tables pin down the digits and the zero padding.
 */
#include "platform/text/shortest_double.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zarn::platform::text {
namespace {

std::string standard_text(double value) {
  char buffer[64];
  // std::to_chars writes no terminating null, so the string ends at result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, result.ptr};
}

std::string standard_scientific(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return {buffer, result.ptr};
}

// The digits and exponent must be what std::to_chars's scientific form spells.
std::string as_scientific(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.front();
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  // The standard form has at least two exponent digits: "125" with exponent 1 becomes "1.25e+01".
  return out + (d.exponent < 0 ? "e-" : "e+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
}

std::vector<double> edge_values() {
  using limits = std::numeric_limits<double>;
  // Both zeros, the limits, subnormals and large integers are here; 9007199254740993 is 2^53 + 1,
  // which no double holds, so it is stored as a neighbour.
  std::vector<double> values = {0.0,         -0.0,          1.0,          -1.0,       0.1,      0.3,
                                2.5,         100.0,         123.456,      1e21,       1e22,     1e23,
                                1e-7,        1e-5,          0.0001,       0.001,      12345678.0,
                                limits::max(), limits::lowest(), limits::min(), limits::denorm_min(),
                                -limits::denorm_min(), 9007199254740993.0, 1.7976931348623157e308,
                                2.2250738585072009e-308, 5e-324,    1e15,     1e16,     1e17,
                                123456789012345680000.0, 0.000001234, 1.5e300,    -2.5e-300};
  for (int e = -30; e <= 30; ++e) {
    values.push_back(std::pow(10.0, e));
    values.push_back(3.0 * std::pow(10.0, e));
    // The double just below a power of ten needs many digits where the power needs one: below 1 it
    // is 0.9999999999999999.
    values.push_back(std::nextafter(std::pow(10.0, e), 0.0));
  }
  return values;
}

TEST(ShortestDouble, LaidOutAsTheStandardConversionDoes) {
  std::vector<double> values = edge_values();
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(20261215);
  while (values.size() < 200000) {
    // Random bits reach the whole exponent range; infinities and NaNs are dropped because the
    // functions take finite values only.
    const double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) values.push_back(value);
    // Integers and short decimals, where positional and scientific forms tie or nearly tie.
    values.push_back(static_cast<double>(random() % 100000000) / std::pow(10.0, random() % 12));
  }
  for (const double value : values) {
    ASSERT_EQ(shortest_text(value), standard_text(value)) << standard_scientific(value);
    // Checked apart from the layout, so that wrong digits show up even for values written
    // positionally.
    ASSERT_EQ(as_scientific(shortest_digits(value)), standard_scientific(value));
  }
}

TEST(ShortestDouble, DigitsCarryNoPaddingZeros) {
  struct Case {
    double value;
    const char* digits;
    int exponent;
    bool negative;
  };
  // The exponent belongs to the first digit: -12.5 is 1.25 × 10^1, hence "125" and 1.
  const Case cases[] = {{0.0, "0", 0, false},      {-0.0, "0", 0, true},   {100.0, "1", 2, false},
                        {0.001, "1", -3, false},   {-12.5, "125", 1, true}, {1e21, "1", 21, false},
                        {5e-324, "5", -324, false}};
  for (const Case& c : cases) {
    const ShortestDigits d = shortest_digits(c.value);
    EXPECT_EQ(d.digits, c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
    // Only this check tells -0.0 from 0.0, whose digits and exponent are equal.
    EXPECT_EQ(d.negative, c.negative) << c.value;
  }
}

TEST(ShortestDouble, PositionalDigitsPadIntegersWithZeros) {
  // For -2.5e-7 the exponent -7 puts six zeros between the point and "25"; 1e21 is a 1 with 21
  // zeros.
  const std::pair<double, const char*> cases[] = {{0.001, "0.001"}, {12.5, "12.5"},   {-0.0, "-0"},
                                                  {100.0, "100"},   {1e21, "1000000000000000000000"},
                                                  {-2.5e-7, "-0.00000025"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(positional_digits(shortest_digits(value)), text) << value;
}

}  // namespace
}  // namespace zarn::platform::text
