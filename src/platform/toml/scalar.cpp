/*
 * Turns the characters at a cursor into TOML strings, booleans, numbers and date-times.
 * scan_scalar picks the kind from the first characters, testing for a date-time before a number
 * because both begin with digits; strings have their own entry, scan_string. The scanners share
 * the Cursor, move its pos past what they accept, write the result to an out parameter and report
 * bad syntax through c.fail with a byte span. A number too large for its type is not a syntax
 * failure: the scan succeeds and the value carries an overflowed flag. What follows a value is
 * left for the caller to check.
 */
#include "platform/toml/scalar.hpp"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/toml/wide.hpp"

namespace zarn::platform::toml::detail {
namespace {

bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(int c) { return c >= '0' && c <= '7'; }
bool is_bin(int c) { return c == '0' || c == '1'; }

// The caller must have checked for a hexadecimal digit: anything not 0-9 or a-f is taken as A-F.
unsigned digit_value(int c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Expects a valid scalar value, which scan_escape ensures. For example U+00E9 takes the two-byte
// branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// At a backslash that is not a line-ending one.
bool scan_escape(Cursor& c, std::string& out) {
  const std::size_t start = c.pos;
  const int e = c.peek(1);
  char simple = 0;
  switch (e) {
    case 'b': simple = '\b'; break;
    case 't': simple = '\t'; break;
    case 'n': simple = '\n'; break;
    case 'f': simple = '\f'; break;
    case 'r': simple = '\r'; break;
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case 'u':
    case 'U': {
      const std::size_t digits = e == 'u' ? 4 : 8;
      std::uint32_t code = 0;
      // Eight hexadecimal digits fill 32 bits exactly, so code cannot overflow before the range
      // check below.
      for (std::size_t i = 0; i < digits; ++i) {
        const int h = c.peek(2 + i);
        if (!is_hex(h)) return c.fail({start, c.pos + 2 + i}, "invalid unicode escape");
        code = code * 16 + digit_value(h);
      }
      if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return c.fail({start, c.pos + 2 + digits}, "unicode escape is not a scalar value");
      }
      append_utf8(out, code);
      c.pos += 2 + digits;
      return true;
    }
    default:
      // The backslash may be the last byte, so the span is cut to the end of the source.
      return c.fail({start, std::min(start + 2, c.source.size())}, "invalid escape sequence");
  }
  out += simple;
  c.pos += 2;
  return true;
}

// Appends the bytes up to the next one that needs attention.
void take_plain(Cursor& c, std::string& out, char quote, bool escapes) {
  std::size_t run = c.pos;
  const std::size_t size = c.source.size();
  while (run < size) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and count as control
    // characters, which would break up UTF-8 text.
    const auto ch = static_cast<unsigned char>(c.source[run]);
    if (ch == static_cast<unsigned char>(quote) || (escapes && ch == '\\') || ch < 0x20 || ch == 0x7F) break;
    ++run;
  }
  out.append(c.source.data() + c.pos, run - c.pos);
  c.pos = run;
}

// take_plain copies up to a byte that needs a decision, and the branches below handle that one.
// Between single quotes a backslash is plain text.
bool scan_single_line(Cursor& c, std::string& out, char quote) {
  const std::size_t start = c.pos;
  const bool escapes = quote == '"';
  ++c.pos;
  out.clear();
  while (true) {
    take_plain(c, out, quote, escapes);
    const int ch = c.peek();
    if (ch == kEnd || ch == '\n' || (ch == '\r' && c.peek(1) == '\n')) {
      return c.fail({start, c.pos}, "unterminated string");
    }
    if (ch == quote) {
      ++c.pos;
      return true;
    }
    if (ch == '\\') {
      if (!scan_escape(c, out)) return false;
    } else if (ch == '\t') {
      // A tab is below 0x20, so take_plain stops at it, but TOML allows it in strings.
      out += '\t';
      ++c.pos;
    } else {
      return c.fail_here("control character in string");
    }
  }
}

bool at_newline(const Cursor& c, std::size_t at) {
  return at < c.source.size() &&
         (c.source[at] == '\n' || (c.source[at] == '\r' && at + 1 < c.source.size() &&
                                   c.source[at + 1] == '\n'));
}

// A "\" whose line holds only white space after it: it swallows white space and line ends.
bool skip_line_ending_backslash(Cursor& c) {
  std::size_t at = c.pos + 1;
  while (at < c.source.size() && (c.source[at] == ' ' || c.source[at] == '\t')) ++at;
  // Returns without moving the cursor, so the caller can report the backslash where it stands.
  if (!at_newline(c, at)) return false;
  while (at < c.source.size()) {
    const char ch = c.source[at];
    if (ch == ' ' || ch == '\t' || ch == '\n') {
      ++at;
    } else if (ch == '\r' && at + 1 < c.source.size() && c.source[at + 1] == '\n') {
      at += 2;
    } else {
      break;
    }
  }
  c.pos = at;
  return true;
}

bool scan_multi_line(Cursor& c, std::string& out, char quote) {
  const std::size_t start = c.pos;
  const bool escapes = quote == '"';
  c.pos += 3;
  // A line end directly after the opening quotes is not part of the string.
  if (c.peek() == '\n') {
    ++c.pos;
  } else if (c.peek() == '\r' && c.peek(1) == '\n') {
    c.pos += 2;
  }
  out.clear();
  while (true) {
    take_plain(c, out, quote, escapes);
    const int ch = c.peek();
    // Marks the opening quotes, since the end of the file says little about where the string
    // began.
    if (ch == kEnd) return c.fail({start, start + 3}, "unterminated multi-line string");
    if (ch == quote) {
      std::size_t run = 0;
      while (c.peek(run) == quote) ++run;
      // One or two quotes are content. Three to five close the string and the extra ones belong to
      // it: `""""` adds one quote and ends.
      if (run >= 3) {
        if (run > 5) return c.fail({c.pos, c.pos + run}, "too many quotes at the end of a string");
        out.append(run - 3, quote);
        c.pos += run;
        return true;
      }
      out.append(run, quote);
      c.pos += run;
    } else if (ch == '\\') {
      const int next = c.peek(1);
      // White space after a backslash is valid just when the rest of the line is blank, so there
      // is no other escape to try.
      if (next == ' ' || next == '\t' || next == '\n' || next == '\r') {
        if (!skip_line_ending_backslash(c)) {
          return c.fail({c.pos, c.pos + 2}, "invalid escape sequence");
        }
      } else if (!scan_escape(c, out)) {
        return false;
      }
    } else if (ch == '\n' || ch == '\t') {
      out += static_cast<char>(ch);
      ++c.pos;
    } else if (ch == '\r' && c.peek(1) == '\n') {
      // The line end is kept as written, not turned into a single line feed.
      out += "\r\n";
      c.pos += 2;
    } else {
      return c.fail_here(ch == '\r' ? "carriage return without line feed"
                                    : "control character in string");
    }
  }
}

// Exactly `count` digits.
bool take_digits(Cursor& c, std::size_t count, int& value) {
  // On failure the cursor stays after the digits already taken, and the date-time error span ends
  // there.
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(c.peek())) return false;
    value = value * 10 + (c.peek() - '0');
    ++c.pos;
  }
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // The month must be 1 to 12; scan_date_time_parts tests that first in the same condition.
  return kDays[month - 1];
}

bool scan_time(Cursor& c, DateTime& dt) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  if (!take_digits(c, 2, hour) || c.peek() != ':') return false;
  ++c.pos;
  if (!take_digits(c, 2, minute) || c.peek() != ':') return false;
  ++c.pos;
  if (!take_digits(c, 2, second)) return false;
  if (c.peek() == '.') {
    ++c.pos;
    if (!is_digit(c.peek())) return false;
    std::uint32_t nanos = 0;
    int digits = 0;
    while (is_digit(c.peek())) {
      // Precision beyond nanoseconds is cut off, not rounded.
      if (digits < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
        ++digits;
      }
      ++c.pos;
    }
    dt.fraction_digits = static_cast<std::uint8_t>(digits);
    // Scales the digits to nanoseconds: ".5" gives 5 with one digit, and eight multiplications
    // make 500000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
    dt.nanosecond = nanos;
  }
  dt.hour = static_cast<std::uint8_t>(hour);
  dt.minute = static_cast<std::uint8_t>(minute);
  dt.second = static_cast<std::uint8_t>(second);
  // Second 60 is accepted for leap seconds, whatever the hour and minute.
  return hour <= 23 && minute <= 59 && second <= 60;
}

bool scan_offset(Cursor& c, DateTime& dt) {
  const int ch = c.peek();
  if (ch == 'Z' || ch == 'z') {
    dt.utc = true;
    ++c.pos;
    return true;
  }
  // The caller has seen Z, z, + or -, so what remains here is a sign.
  ++c.pos;  // the sign
  int hours = 0;
  int minutes = 0;
  if (!take_digits(c, 2, hours) || c.peek() != ':') return false;
  ++c.pos;
  if (!take_digits(c, 2, minutes)) return false;
  if (hours > 23 || minutes > 59) return false;
  // "-05:30" gives -330. The extremes are plus and minus 1439, well inside 16 bits.
  dt.offset_minutes = static_cast<std::int16_t>((ch == '-' ? -1 : 1) * (hours * 60 + minutes));
  return true;
}

bool scan_date_time_parts(Cursor& c, DateTime& dt) {
  // A colon in third place means a time without a date; a date has its third year digit there.
  if (c.peek(2) == ':') {
    dt.kind = DateTimeKind::local_time;
    return scan_time(c, dt);
  }
  int year = 0;
  int month = 0;
  int day = 0;
  if (!take_digits(c, 4, year) || c.peek() != '-') return false;
  ++c.pos;
  if (!take_digits(c, 2, month) || c.peek() != '-') return false;
  ++c.pos;
  if (!take_digits(c, 2, day)) return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  dt.year = year;
  dt.month = static_cast<std::uint8_t>(month);
  dt.day = static_cast<std::uint8_t>(day);
  const int separator = c.peek();
  // A space joins date and time only if two digits and a colon follow; otherwise it is ordinary
  // white space after a date, as in `1979-05-27 # note`.
  const bool time_follows =
      separator == 'T' || separator == 't' ||
      (separator == ' ' && is_digit(c.peek(1)) && is_digit(c.peek(2)) && c.peek(3) == ':');
  if (!time_follows) {
    dt.kind = DateTimeKind::local_date;
    return true;
  }
  ++c.pos;
  if (!scan_time(c, dt)) return false;
  const int zone = c.peek();
  if (zone == 'Z' || zone == 'z' || zone == '+' || zone == '-') {
    dt.kind = DateTimeKind::offset_date_time;
    return scan_offset(c, dt);
  }
  dt.kind = DateTimeKind::local_date_time;
  return true;
}

// The caller has checked the first digit. Four digits and a hyphen or two digits and a colon
// commit to a date-time, so a later mistake is reported as one and not retried as a number.
bool looks_like_date_time(const Cursor& c) {
  const bool date = is_digit(c.peek(1)) && is_digit(c.peek(2)) && is_digit(c.peek(3)) &&
                    c.peek(4) == '-';
  const bool time = is_digit(c.peek(1)) && c.peek(2) == ':';
  return date || time;
}

// Digits of one kind with single underscores between them; the first digit is checked by the
// caller. Digits are appended to `digits` without the underscores.
void take_number_digits(Cursor& c, std::string& digits, bool (*accept)(int)) {
  // A doubled or trailing underscore stops the loop and stays unread: `1__2` yields "1" with the
  // cursor on the first underscore.
  while (true) {
    if (accept(c.peek())) {
      digits += static_cast<char>(c.peek());
      ++c.pos;
    } else if (c.peek() == '_' && accept(c.peek(1))) {
      ++c.pos;
    } else {
      return;
    }
  }
}

bool accept_decimal(int c) { return is_digit(c); }

bool to_integer(std::string_view digits, unsigned base, bool negative, Integer& out) {
  wide::u128 value = 0;
  out = Integer{};
  out.negative = negative;
  for (const char d : digits) {
    if (!wide::push_digit(value, base, digit_value(d))) {
      // The literal is well formed, so the scan succeeds and the flag tells whoever reads the
      // value; high and low keep their initial state.
      out.overflowed = true;
      return true;
    }
  }
  // A negative literal fits 128 bits down to -2^127 only.
  if (negative && value > (static_cast<wide::u128>(1) << 127)) {
    out.overflowed = true;
    return true;
  }
  out.high = wide::high(value);
  out.low = wide::low(value);
  // Makes `-0` the same value as `0`.
  if (value == 0) out.negative = false;
  return true;
}

bool scan_prefixed_integer(Cursor& c, Value& out) {
  const std::size_t start = c.pos;
  const int prefix = c.peek(1);
  bool (*accept)(int) = prefix == 'x' ? is_hex : prefix == 'o' ? is_oct : is_bin;
  const unsigned base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : 2;
  c.pos += 2;
  // Also refuses an underscore directly after the prefix, as in `0x_1`.
  if (!accept(c.peek())) return c.fail({start, c.pos}, "invalid integer");
  std::string digits;
  take_number_digits(c, digits, accept);
  return to_integer(digits, base, false, out.emplace_integer());
}

// Decimal exponent of the leading digit; decides whether an out-of-range literal was too large
// or too small.
long magnitude_of(std::string_view whole, std::string_view fraction, long exponent) {
  const std::size_t first = whole.find_first_not_of('0');
  // The result m places the number between 10^(m-1) and 10^m: "123" gives 3, "0.001" gives -2 and
  // "1e400" gives 401.
  if (first != std::string_view::npos) return static_cast<long>(whole.size() - first) + exponent;
  const std::size_t nonzero = fraction.find_first_not_of('0');
  // All digits are zero, so the number can never count as too large.
  if (nonzero == std::string_view::npos) return std::numeric_limits<long>::min();
  return exponent - static_cast<long>(nonzero);
}

// The text has passed TOML's float grammar, which strtod's is wider than. strtod_l in the "C"
// locale rather than std::from_chars: libstdc++'s floating-point from_chars alone would make
// every start of the program map the maths library. Both round correctly; out of range is
// overflow to infinity or underflow to zero, a subnormal result is a value.
struct Decimal {
  double value = 0.0;
  // Points into the text passed to parse_decimal and is valid as long as that string is.
  const char* end = nullptr;
  bool out_of_range = false;
};

Decimal parse_decimal(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  Decimal parsed;
  char* end = nullptr;
  // strtod_l leaves errno alone on success, so an old ERANGE would otherwise be taken for this
  // call's.
  errno = 0;
  parsed.value = strtod_l(text.c_str(), &end, c_locale);
  parsed.end = end;
  // ERANGE may also be set for a subnormal result, which is neither zero nor infinite and is kept.
  parsed.out_of_range = errno == ERANGE && (std::isinf(parsed.value) || parsed.value == 0.0);
  return parsed;
}

bool to_float(Cursor& c, std::size_t start, bool negative, const std::string& whole,
              const std::string& fraction, bool exponent_negative, const std::string& exponent,
              Value& out) {
  // The text is put together again from its parts, without underscores or a plus sign, since
  // strtod_l does not accept underscores.
  std::string text = negative ? "-" : "";
  text += whole;
  if (!fraction.empty()) text += "." + fraction;
  if (!exponent.empty()) text += std::string("e") + (exponent_negative ? "-" : "") + exponent;
  const Decimal parsed = parse_decimal(text);
  if (parsed.end != text.data() + text.size()) return c.fail({start, c.pos}, "invalid float");
  double value = parsed.value;
  Float& number = out.emplace_float();
  if (parsed.out_of_range) {
    long exp = 0;
    // The cap keeps a very long exponent from overflowing long.
    for (const char d : exponent) exp = std::min(exp * 10 + (d - '0'), 100000L);
    if (exponent_negative) exp = -exp;
    const bool too_large = magnitude_of(whole, fraction, exp) > 0;
    const double inf = std::numeric_limits<double>::infinity();
    value = too_large ? inf : 0.0;
    if (negative) value = -value;
    // Underflow is not flagged: 1e-400 becomes zero with the literal's sign, while 1e400 becomes
    // infinity and is marked.
    number.overflowed = too_large;
  }
  number.value = value;
  return true;
}

bool scan_number(Cursor& c, Value& out) {
  const std::size_t start = c.pos;
  const int first = c.peek();
  const bool signed_literal = first == '+' || first == '-';
  const bool negative = first == '-';
  if (signed_literal) ++c.pos;
  // Tested after the sign, so `+inf` and `-nan` work, and before the digit check, which would
  // refuse them.
  if (c.starts_with("inf") || c.starts_with("nan")) {
    const bool nan = c.peek() == 'n';
    c.pos += 3;
    Float& number = out.emplace_float();
    number.value = nan ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    if (negative) number.value = -number.value;
    return true;
  }
  // A signed literal skips this branch, because TOML allows no sign before a prefix.
  if (!signed_literal && c.peek() == '0' && (c.peek(1) == 'x' || c.peek(1) == 'o' || c.peek(1) == 'b')) {
    return scan_prefixed_integer(c, out);
  }
  if (!is_digit(c.peek())) return c.fail({start, c.pos + 1}, "invalid number");
  // `01` and `0_1` are refused here; `0`, `0.5` and `0e3` pass.
  if (c.peek() == '0' && (is_digit(c.peek(1)) || c.peek(1) == '_')) {
    return c.fail({start, c.pos + 2}, "leading zeros are not allowed");
  }
  std::string whole;
  take_number_digits(c, whole, accept_decimal);
  std::string fraction;
  std::string exponent;
  bool exponent_negative = false;
  bool is_float = false;
  if (c.peek() == '.') {
    ++c.pos;
    if (!is_digit(c.peek())) return c.fail({start, c.pos}, "a decimal point needs digits after it");
    take_number_digits(c, fraction, accept_decimal);
    is_float = true;
  }
  if (c.peek() == 'e' || c.peek() == 'E') {
    ++c.pos;
    if (c.peek() == '+' || c.peek() == '-') {
      exponent_negative = c.peek() == '-';
      ++c.pos;
    }
    if (!is_digit(c.peek())) return c.fail({start, c.pos}, "an exponent needs digits");
    take_number_digits(c, exponent, accept_decimal);
    // An exponent alone makes a float, so `2e3` is 2000.0 and not an integer.
    is_float = true;
  }
  if (is_float) return to_float(c, start, negative, whole, fraction, exponent_negative, exponent, out);
  return to_integer(whole, 10, negative, out.emplace_integer());
}

}  // namespace

bool scan_string(Cursor& c, std::string& out, bool multiline) {
  const int quote = c.peek();
  // Two quotes with something else after them are an empty single-line string.
  const bool triple = c.peek(1) == quote && c.peek(2) == quote;
  if (triple) {
    if (!multiline) return c.fail({c.pos, c.pos + 3}, "multi-line strings are not allowed here");
    return scan_multi_line(c, out, static_cast<char>(quote));
  }
  return scan_single_line(c, out, static_cast<char>(quote));
}

bool scan_scalar(Cursor& c, Value& out) {
  const std::size_t start = c.pos;
  const int ch = c.peek();
  if (ch == 't' && c.starts_with("true")) {
    c.pos += 4;
    out.set_bool(true);
    return true;
  }
  if (ch == 'f' && c.starts_with("false")) {
    c.pos += 5;
    out.set_bool(false);
    return true;
  }
  if (is_digit(ch) && looks_like_date_time(c)) {
    if (!scan_date_time_parts(c, out.emplace_date_time())) {
      // The span runs to where scanning stopped and covers at least one character.
      return c.fail({start, std::max(c.pos, start + 1)}, "invalid date-time");
    }
    return true;
  }
  // The letters i and n admit `inf` and `nan`; scan_number refuses other words that begin with
  // them.
  if (is_digit(ch) || ch == '+' || ch == '-' || ch == 'i' || ch == 'n') return scan_number(c, out);
  return c.fail_here("expected a value");
}

}  // namespace zarn::platform::toml::detail
