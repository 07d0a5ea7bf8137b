#include "platform/text/shortest_double.hpp"

#include <cmath>

#include <fmt/format.h>

// fmt rather than std::to_chars: libstdc++'s floating-point conversions alone make the program
// map the maths library at every start, for a rounding-mode call on paths doubles never take.

namespace zarn::platform::text {

ShortestDigits shortest_digits(double value) {
  // fmt's "{}" writes the shortest round-trip digits, positional or with an exponent.
  const std::string text = fmt::format("{}", value);
  ShortestDigits out;
  std::size_t i = 0;
  if (text[i] == '-') {
    out.negative = true;
    ++i;
  }
  int point = -1;
  int written = 0;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      point = written;
    } else {
      out.digits += text[i];
      ++written;
    }
  }
  if (point < 0) point = written;
  int exponent = 0;
  if (i < text.size()) exponent = std::stoi(text.substr(i + 1));
  const std::size_t first = out.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    out.digits = "0";
    return out;
  }
  out.digits.erase(0, first);
  out.digits.erase(out.digits.find_last_not_of('0') + 1);
  out.exponent = point - 1 - static_cast<int>(first) + exponent;
  return out;
}

std::string positional_digits(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    return out + d.digits;
  }
  const auto whole = static_cast<std::size_t>(d.exponent + 1);
  if (d.digits.size() <= whole) return out + d.digits + std::string(whole - d.digits.size(), '0');
  return out + d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

namespace {

// An integer written out whole: the exact digits, which past 2^53 differ from the shortest digits
// padded with zeros but are as long and closer, so the standard conversion writes them.
__extension__ typedef unsigned __int128 Unsigned128;

std::string exact_integer(double magnitude) {
  auto rest = static_cast<Unsigned128>(magnitude);
  std::string reversed;
  do {
    reversed += static_cast<char>('0' + static_cast<int>(rest % 10));
    rest /= 10;
  } while (rest != 0);
  return {reversed.rbegin(), reversed.rend()};
}

std::string scientific(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits.front();
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  return out + fmt::format("e{}{:02}", d.exponent < 0 ? '-' : '+', d.exponent < 0 ? -d.exponent : d.exponent);
}

}  // namespace

std::string shortest_text(double value) {
  const ShortestDigits d = shortest_digits(value);
  std::string exponent_form = scientific(d);
  const std::string sign = d.negative ? "-" : "";
  if (d.exponent >= 0 && d.digits.size() <= static_cast<std::size_t>(d.exponent) + 1) {
    // An integer is written whole only when that is no longer, which keeps it within 128 bits.
    const std::size_t whole_length = sign.size() + static_cast<std::size_t>(d.exponent) + 1;
    return whole_length <= exponent_form.size() ? sign + exact_integer(std::fabs(value)) : exponent_form;
  }
  std::string fixed = positional_digits(d);
  return fixed.size() <= exponent_form.size() ? fixed : exponent_form;
}

}  // namespace zarn::platform::text
