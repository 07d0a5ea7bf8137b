/*
 * Turns clock time points into UTC text and reads lenient date-time text back. Formatting splits a
 * time into its calendar day and the time within it. Parsing moves one Scanner over the text
 * through date, separator, time and zone, each step running only if those before it succeeded. A
 * step reports failure by an empty optional or false and leaves the reason in the scanner. The
 * parts are joined only at the end, where the range is checked before the result becomes a clock
 * value.
 */
#include "core/persistence/timestamp.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace zarn::core::persistence {

namespace chrono = std::chrono;

namespace {

// Expects less than one second. The coarsest unit is tried first, which gives the shortest exact
// text: 250'000'000 becomes ".250", 250'000 becomes ".000250" and 1'500 becomes ".000001500".
std::string fraction_text(std::uint64_t nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

}  // namespace

std::string format_timestamp(Timestamp time) {
  const auto nanos = chrono::time_point_cast<chrono::nanoseconds>(time);
  // Floor, not a cast, which would round toward zero: one nanosecond before 1970 must belong to
  // 1969-12-31, with 23:59:59.999999999 as its time. This keeps nanos - day from going negative,
  // which the unsigned fraction below relies on.
  const auto day = chrono::floor<chrono::days>(nanos);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss clock{nanos - day};
  const int year = static_cast<int>(date.year());

  // Years outside four digits carry a sign, so 10000 is written "+10000" and -1 "-0001".
  std::string out = year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
  out += fraction_text(static_cast<std::uint64_t>(clock.subseconds().count()));
  out += 'Z';
  return out;
}

namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTrailing = "trailing input";
constexpr std::string_view kUnicodeMinus = "\xE2\x88\x92";  // U+2212

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads left to right, remembering only the first fault.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // A view, so fail() must be given text that outlives the scanner, as the constants above do.
  std::string_view fault;  // empty while there is none

  bool at_end() const { return pos_ >= text_.size(); }
  // Must not be called at the end of the text; callers test at_end() first.
  char peek() const { return text_[pos_]; }
  // substr throws once the cursor is past the end, so advance() may only step over characters
  // already checked.
  bool rest_starts_with(std::string_view prefix) const { return text_.substr(pos_).starts_with(prefix); }
  void advance(std::size_t count = 1) { pos_ += count; }

  // Returns false so that a caller can fail and return in one expression.
  bool fail(std::string_view reason) {
    if (fault.empty()) fault = reason;
    return false;
  }
  // A fault at the cursor: the end of the text, or a wrong character.
  bool fail_here() { return fail(at_end() ? kTooShort : kInvalid); }

  std::size_t skip_spaces() {
    const std::size_t start = pos_;
    while (!at_end() && is_space(peek())) advance();
    return pos_ - start;
  }

  bool expect(char wanted) {
    if (at_end() || peek() != wanted) return fail_here();
    advance();
    return true;
  }

  // Between min_digits and max_digits decimal digits.
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
    int value = 0;
    std::size_t digits = 0;
    // Stops at max_digits without a fault and leaves surplus digits to the next step: "20250-01"
    // reads 2025, then fails on the "0" where "-" is wanted. Callers ask for at most four digits,
    // so the value cannot overflow.
    while (digits < max_digits && !at_end() && is_digit(peek())) {
      value = value * 10 + (peek() - '0');
      advance();
      ++digits;
    }
    if (digits < min_digits) {
      fail_here();
      return std::nullopt;
    }
    return value;
  }

  // The range is checked only once enough digits are read, so a missing digit keeps the fault set
  // by number().
  std::optional<int> bounded(std::size_t min_digits, std::size_t max_digits, int low, int high) {
    auto value = number(min_digits, max_digits);
    if (value && (*value < low || *value > high)) {
      fail(kOutOfRange);
      return std::nullopt;
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<chrono::sys_days> scan_date(Scanner& in) {
  const auto year = in.number(1, 4);
  if (!year || !in.expect('-')) return std::nullopt;
  const auto month = in.bounded(1, 2, 1, 12);
  if (!month || !in.expect('-')) return std::nullopt;
  // Read without bounds because the last day depends on month and year. The ok() check below
  // decides: 2024-02-29 passes, while 2025-02-29 and day 0 are out of range.
  const auto day = in.number(1, 2);
  if (!day) return std::nullopt;
  const chrono::year_month_day date{chrono::year{*year}, chrono::month{static_cast<unsigned>(*month)},
                                    chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) {
    in.fail(kOutOfRange);
    return std::nullopt;
  }
  return chrono::sys_days{date};
}

// Accepts a "T" with optional spaces on either side, or at least one space alone.
bool scan_separator(Scanner& in) {
  const std::size_t spaces = in.skip_spaces();
  if (!in.at_end() && (in.peek() == 'T' || in.peek() == 't')) {
    in.advance();
    in.skip_spaces();
    return true;
  }
  return spaces > 0 || in.fail_here();
}

std::optional<chrono::nanoseconds> scan_fraction(Scanner& in) {
  if (in.at_end() || in.peek() != '.') return chrono::nanoseconds{0};
  in.advance();
  if (in.at_end() || !is_digit(in.peek())) {
    in.fail_here();
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  int kept = 0;
  for (; !in.at_end() && is_digit(in.peek()); in.advance()) {
    // Digits after the ninth are still consumed, so that the cursor ends at the zone.
    if (kept < 9) {
      nanos = nanos * 10 + (in.peek() - '0');
      ++kept;
    }
  }
  // Scales a short fraction up to nanoseconds: ".25" gives 25 with two digits kept, and seven more
  // factors of ten make 250'000'000.
  for (; kept < 9; ++kept) nanos *= 10;
  return chrono::nanoseconds{nanos};
}

std::optional<chrono::nanoseconds> scan_time(Scanner& in) {
  const auto hour = in.bounded(1, 2, 0, 23);
  if (!hour || !in.expect(':')) return std::nullopt;
  const auto minute = in.bounded(1, 2, 0, 59);
  if (!minute || !in.expect(':')) return std::nullopt;
  const auto second = in.bounded(1, 2, 0, 60);  // 60: a leap second, counted into the next minute
  if (!second) return std::nullopt;
  const auto fraction = scan_fraction(in);
  if (!fraction) return std::nullopt;
  // Can reach 24 hours or slightly more: 23:59:60 is a full 24 hours, which carries into the next
  // day when added to the date.
  return chrono::hours{*hour} + chrono::minutes{*minute} + chrono::seconds{*second} + *fraction;
}

// The zone as minutes east of UTC.
std::optional<int> scan_zone(Scanner& in) {
  if (in.at_end()) {
    in.fail_here();
    return std::nullopt;
  }
  const char first = in.peek();
  if (first == 'Z' || first == 'z') {
    in.advance();
    return 0;
  }
  if (lower(first) == 'u') {
    // Compared letter by letter so the fault fits the place: "UT" ends too early, "UTX" has a
    // wrong character.
    for (const char wanted : std::string_view("utc")) {
      if (in.at_end() || lower(in.peek()) != wanted) {
        in.fail_here();
        return std::nullopt;
      }
      in.advance();
    }
    return 0;
  }
  int sign = 1;
  if (first == '+') {
    in.advance();
  } else if (first == '-') {
    sign = -1;
    in.advance();
  } else if (in.rest_starts_with(kUnicodeMinus)) {
    sign = -1;
    // This sign takes three bytes in UTF-8, so the cursor must move by its whole size.
    in.advance(kUnicodeMinus.size());
  } else {
    in.fail_here();
    return std::nullopt;
  }
  const auto hours = in.bounded(2, 2, 0, 23);
  if (!hours) return std::nullopt;
  // At most one separator is skipped, so "+01:00", "+0100" and "+01 00" read alike.
  if (!in.at_end() && (in.peek() == ':' || in.peek() == ' ')) in.advance();
  const auto minutes = in.bounded(2, 2, 0, 59);
  if (!minutes) return std::nullopt;
  // The sign covers hours and minutes together: -05:30 is -330.
  return sign * (*hours * 60 + *minutes);
}

}  // namespace

[[nodiscard]] std::expected<Timestamp, std::string> parse_timestamp(std::string_view text) {
  Scanner in(text);
  const auto day = scan_date(in);
  std::optional<chrono::nanoseconds> time;
  std::optional<int> offset;
  if (day && scan_separator(in)) time = scan_time(in);
  if (time) {
    in.skip_spaces();
    offset = scan_zone(in);
  }
  if (offset && !in.at_end()) in.fail(kTrailing);
  // The fault is tested as well as the values, because trailing input is found when all three are
  // already set.
  if (!in.fault.empty() || !day || !time || !offset) return std::unexpected(std::string(in.fault));
  // Four-digit years go far beyond what the clock's nanoseconds hold (1677 to 2262): check in
  // whole seconds first, which cannot overflow.
  const chrono::seconds whole = chrono::floor<chrono::seconds>(*time);
  // Local time runs ahead of UTC by the offset, hence the subtraction: 11:00 at +01:00 is 10:00
  // UTC.
  const chrono::sys_seconds utc_seconds = chrono::sys_seconds(*day) + whole - chrono::minutes{*offset};
  // Each limit lies a whole second inside the clock's range, so adding the fraction of under a
  // second below cannot overflow.
  constexpr auto kEarliest = chrono::ceil<chrono::seconds>(Timestamp::min()) + chrono::seconds{1};
  constexpr auto kLatest = chrono::floor<chrono::seconds>(Timestamp::max()) - chrono::seconds{1};
  if (utc_seconds < kEarliest || utc_seconds > kLatest) return std::unexpected(std::string(kOutOfRange));
  return chrono::time_point_cast<Timestamp::duration>(utc_seconds) + (*time - whole);
}

}  // namespace zarn::core::persistence
