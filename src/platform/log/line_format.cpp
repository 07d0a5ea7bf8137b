/*
 * Builds the text of a log line: append_body puts level, target, message and fields together, and
 * append_timestamp makes the time that goes in front. Text goes through append_escaped, which
 * turns control characters into visible escapes and replaces invalid UTF-8, so the newline
 * append_body adds at the end is the only raw one in a body. Field values are dispatched by type
 * through ValueWriter. Everything is appended to the caller's string, and no state is kept between
 * calls.
 */
#include "platform/log/line_format.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace zarn::platform::log {
namespace {

enum ByteClass : std::uint8_t { kPlain, kControl, kQuoteOrBackslash, kHigh };

// Built at compile time, so the scan costs one lookup per byte. DEL (0x7F) counts as a control
// byte although it lies above the printable range.
constexpr std::array<ByteClass, 256> kByteClass = [] {
  std::array<ByteClass, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = c < 0x20 || c == 0x7F ? kControl : c >= 0x80 ? kHigh : kPlain;
  }
  table['"'] = kQuoteOrBackslash;
  table['\\'] = kQuoteOrBackslash;
  return table;
}();

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\t': out.append("\\t"); break;
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    default: fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c); break;
  }
}

// U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, and that second byte equals the
// code point: C2 85 is U+0085.
bool is_c1_control(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Copies runs of plain bytes in one piece. UTF-8 is checked only once a non-ASCII byte shows up,
// so plain ASCII text (the usual case) is scanned once.
void append_escaped(std::string& out, std::string_view text, bool quoted, bool known_valid = false) {
  // Bytes from plain_from up to i have been scanned but not yet copied; flush writes them before
  // anything else is appended, which keeps the output in order.
  std::size_t plain_from = 0;
  auto flush = [&](std::size_t to) { out.append(text.data() + plain_from, to - plain_from); };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const ByteClass kind = kByteClass[c];
    if (kind == kPlain || (kind == kQuoteOrBackslash && !quoted)) {
      ++i;
      continue;
    }
    if (kind == kHigh) {
      if (!known_valid) {
        // Checking from i is enough, since every byte before the first high one is ASCII.
        if (!text::is_valid_utf8(text.substr(i))) {
          flush(i);
          // The rest is decoded into valid text and escaped by a second call; passing true spares
          // it another check and stops it from recursing again.
          append_escaped(out, text::decode_lossy(text.substr(i)), quoted, true);
          return;
        }
        known_valid = true;
      }
      if (!is_c1_control(text, i)) {
        // Stepping one byte is enough: continuation bytes are also kHigh, are never 0xC2, and so
        // join the plain run.
        ++i;
        continue;
      }
      flush(i);
      append_escape(out, static_cast<unsigned char>(text[i + 1]));
      i += 2;
      plain_from = i;
      continue;
    }
    flush(i);
    append_escape(out, c);
    plain_from = ++i;
  }
  flush(text.size());
}

struct ValueWriter {
  std::string& out;
  void operator()(std::string_view text) const { append_quoted(out, text); }
  void operator()(const DisplayText& text) const { append_unquoted(out, text.text); }
  void operator()(std::int64_t number) const { append_integer(number); }
  void operator()(std::uint64_t number) const { append_integer(number); }
  void operator()(double number) const { fmt::format_to(std::back_inserter(out), "{}", number); }
  void operator()(bool flag) const { out.append(flag ? "true" : "false"); }

  template <typename T>
  void append_integer(T number) const {
    const fmt::format_int digits(number);
    out.append(digits.data(), digits.size());
  }
};

// Writes `value` as `digits` decimal digits, zero-padded.
char* put_digits(char* at, std::uint64_t value, int digits) {
  // Fills from the right, so 7 with two digits gives "07"; digits beyond the width are lost.
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + digits;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the enumerators.
  return "ERROR";
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, true);
  out.push_back('"');
}

void append_unquoted(std::string& out, std::string_view text) { append_escaped(out, text, false); }

std::string format_body(Level level, std::string_view target, std::string_view message, Fields fields) {
  std::string out;
  // A guess that usually avoids regrowth; escapes and long values may still exceed it.
  out.reserve(64 + target.size() + message.size() + fields.size() * 24);
  append_body(out, level, target, message, fields);
  return out;
}

void append_body(std::string& out, Level level, std::string_view target, std::string_view message, Fields fields) {
  out.append(level_name(level));
  out.push_back(' ');
  append_unquoted(out, target);
  out.append(": ");
  append_unquoted(out, message);
  for (const Field& field : fields) {
    out.push_back(' ');
    append_unquoted(out, field.name);
    out.push_back('=');
    std::visit(ValueWriter{out}, field.value.value());
  }
  out.push_back('\n');
}

void append_timestamp(std::string& out, std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps times before 1970 right: one microsecond before the
  // epoch falls on 1969-12-31 at 23:59:59.999999, where truncation would give a negative time of
  // day.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  // Exactly the finished length: 10 for the date, 1 for the T, 8 for the clock, 7 for the point
  // and microseconds, 1 for the Z.
  std::array<char, 27> text{};
  char* at = text.data();
  at = put_digits(at, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.month()), 2);
  *at++ = '-';
  at = put_digits(at, static_cast<unsigned>(date.day()), 2);
  *at++ = 'T';
  at = put_digits(at, static_cast<std::uint64_t>(clock.hours().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(clock.minutes().count()), 2);
  *at++ = ':';
  at = put_digits(at, static_cast<std::uint64_t>(clock.seconds().count()), 2);
  *at++ = '.';
  at = put_digits(at, static_cast<std::uint64_t>(clock.subseconds().count()), 6);
  *at++ = 'Z';
  out.append(text.data(), static_cast<std::size_t>(at - text.data()));
}

}  // namespace zarn::platform::log
