/*
 * Turns single parsed TOML values into strings, booleans, doubles and 64-bit integers, and builds
 * the failures that the reader templates return when a value does not fit. Each scalar reader
 * tests the kind first and the range after it; refusals take their wording from describe and their
 * position from the value's span. Two tree checks share one recursive walk, which visits table
 * keys in the order ordered_entries gives, so the key order decides which failure is met first.
 * Nothing is kept between calls.
 */
#include "platform/toml/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text/shortest_double.hpp"

namespace zarn::platform::toml {

namespace text = platform::text;
namespace {

// Decodes one UTF-8 sequence of valid text at `i`, advancing `i`.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask drops the length bits of the lead byte, and each later byte adds six bits. For C3 A9
  // the length is 2, so 0xC3 & 0x1F gives 3, and (3 << 6) | 0x29 gives 0xE9.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
    code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += length;
  return code;
}

// The text in double quotes with the escapes a debug rendering uses: \" \\ \n \r \t \0, other
// control characters as \u{hex}.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t code = next_code_point(text, i);
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code));
          out += buffer;
        } else {
          // Copies the source bytes instead of encoding the code point again. substr clamps the
          // length, which matters if a sequence cut short at the end moved i past the text.
          out.append(text.substr(start, i - start));
        }
    }
  }
  return out + "\"";
}

// Positional notation of the shortest round-trip digits, with ".0" added when there is no point
// (2.0, 1e21 as 1000000000000000000000.0); NaN and inf spelled as in "floating point `NaN`".
std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = text::positional_digits(text::shortest_digits(value));
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

Failure failure(Span span, std::string reason) { return Failure{span, std::move(reason)}; }

// Looks at this one value only: an array holding an overflowed number gives nullopt here, and walk
// is what reaches the items.
std::optional<Failure> overflow(const Value& value) {
  if (value.kind() == Kind::integer && value.integer().overflowed) {
    return failure(value.span, "integer number overflowed");
  }
  if (value.kind() == Kind::floating && value.floating().overflowed) {
    return failure(value.span, "floating-point number overflowed");
  }
  return std::nullopt;
}

// True for an integer that needs 128 bits. The 64-bit readers refuse these as a wrong type, not as
// a value out of range.
bool is_wide(const Value& value) {
  if (value.kind() != Kind::integer) return false;
  const IntegerWidth width = value.integer().width();
  return width == IntegerWidth::i128 || width == IntegerWidth::u128;
}

template <class Check>
std::optional<Failure> walk(const Value& value, KeyOrder order, const Check& check) {
  // A value is checked before its children, depth first, and the first failure stops the whole
  // walk.
  if (auto found = check(value)) return found;
  if (value.kind() == Kind::array) {
    for (const Value& item : value.array()) {
      if (auto found = walk(item, order, check)) return found;
    }
  } else if (value.kind() == Kind::table) {
    for (const Entry* entry : ordered_entries(value.table(), order)) {
      if (auto found = walk(entry->value, order, check)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    // The text is cut before it is quoted, so the cut cannot split an escape such as \n in half.
    case Kind::string: return "string " + quoted(cut_for_message(value.string()));
    case Kind::integer: {
      std::string out = "integer `" + value.integer().to_string() + "`";
      const IntegerWidth width = value.integer().width();
      if (width == IntegerWidth::i128) out += " as i128";
      if (width == IntegerWidth::u128) out += " as u128";
      return out;
    }
    case Kind::floating: return "floating point `" + float_display(value.floating().value) + "`";
    case Kind::boolean: return std::string("boolean `") + (value.boolean() ? "true" : "false") + "`";
    case Kind::array: return "sequence";
    // A date-time is called a map because the record and map readers accept it as a table without
    // keys.
    case Kind::date_time:
    case Kind::table: return "map";
  }
  return "value";
}

std::string one_of(std::span<const std::string_view> names) {
  const auto tick = [](std::string_view name) {
    std::string ticked = "`";
    ticked += name;
    ticked += '`';
    return ticked;
  };
  // Unknown-field and unknown-variant messages handle an empty list themselves and never show this
  // word.
  if (names.empty()) return "nothing";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

Failure invalid_type(const Value& value, std::string_view expected) {
  return failure(value.span, "invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Failure mismatch(const Value& value, std::string_view expected) {
  // Overflow goes first, so a number too large for its kind is reported as such even where a
  // string was expected.
  if (auto overflowed = overflow(value)) return *overflowed;
  return invalid_type(value, expected);
}

Failure invalid_value(const Value& value, std::string_view expected) {
  return failure(value.span, "invalid value: " + describe(value) + ", expected " + std::string(expected));
}

Failure missing_field(Span span, std::string_view key) {
  return failure(span, "missing field `" + std::string(key) + "`");
}

Failure duplicate_field(Span span, std::string_view key) {
  return failure(span, "duplicate field `" + cut_for_message(key) + "`");
}

Failure unknown_field(Span span, std::string_view key, std::span<const std::string_view> fields) {
  const std::string tail = fields.empty() ? "there are no fields" : "expected " + one_of(fields);
  return failure(span, "unknown field `" + cut_for_message(key) + "`, " + tail);
}

Failure unknown_variant(Span span, std::string_view text, std::span<const std::string_view> variants) {
  const std::string tail = variants.empty() ? "there are no variants" : "expected " + one_of(variants);
  return failure(span, "unknown variant `" + cut_for_message(text) + "`, " + tail);
}

Failure invalid_length(Span span, std::size_t length, std::string_view expected) {
  return failure(span, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

std::optional<Failure> check_skipped(const Value& value, KeyOrder order) {
  // Integers of 128 bits pass here, since a skipped value is never converted to a field's type.
  return walk(value, order, overflow);
}

std::optional<Failure> check_held(const Value& value, KeyOrder order) {
  return walk(value, order, [](const Value& item) -> std::optional<Failure> {
    // Must precede the width test, so that an overflowed integer gets the overflow message and not
    // "expected any value".
    if (auto overflowed = overflow(item)) return overflowed;
    if (is_wide(item)) return invalid_type(item, "any value");
    return std::nullopt;
  });
}

// The pointers refer into the table, so the result is usable only while the table lives and its
// entries stay in place.
std::vector<const Entry*> ordered_entries(const Table& table, KeyOrder order) {
  std::vector<const Entry*> out;
  out.reserve(table.size());
  for (const Entry& entry : table.entries()) out.push_back(&entry);
  if (order == KeyOrder::sorted) {
    // Stability keeps equal keys in file order, so a duplicate is reported at its later occurrence
    // in both orders.
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry* a, const Entry* b) { return a->key < b->key; });
  }
  return out;
}

Read<std::string> read_string(const Value& value) {
  if (value.kind() != Kind::string) return std::unexpected(mismatch(value, "a string"));
  return value.string();
}

Read<bool> read_bool(const Value& value) {
  if (value.kind() != Kind::boolean) return std::unexpected(mismatch(value, "a boolean"));
  return value.boolean();
}

Read<double> read_float(const Value& value, std::string_view expected) {
  // Checked before the kind is used, so an overflowed float is refused instead of its stored value
  // being returned.
  if (auto overflowed = overflow(value)) return std::unexpected(std::move(*overflowed));
  if (value.kind() == Kind::floating) return value.floating().value;
  if (value.kind() == Kind::integer && !is_wide(value)) {
    if (auto small = value.integer().to_i64()) return static_cast<double>(*small);
    // Reached only when the integer does not fit i64. The dereference is unchecked and relies on
    // is_wide having ruled out everything beyond u64. Integers above 2^53 may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    return static_cast<double>(*value.integer().to_u64());
  }
  return std::unexpected(invalid_type(value, expected));
}

Read<std::int64_t> read_signed(const Value& value, std::int64_t min, std::int64_t max,
                               std::string_view expected) {
  // These cases count as a wrong type; an integer that passes can fail below only as an invalid
  // value.
  if (value.kind() != Kind::integer || value.integer().overflowed || is_wide(value)) {
    return std::unexpected(mismatch(value, expected));
  }
  const auto number = value.integer().to_i64();
  // An empty number means a value above the i64 maximum that still fits u64. With the i8 limits,
  // 200 converts but exceeds 127, giving "invalid value: integer `200`, expected i8".
  if (!number || *number < min || *number > max) return std::unexpected(invalid_value(value, expected));
  return *number;
}

Read<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view expected) {
  if (value.kind() != Kind::integer || value.integer().overflowed || is_wide(value)) {
    return std::unexpected(mismatch(value, expected));
  }
  const auto number = value.integer().to_u64();
  // A negative integer has no u64 form, so -1 ends here as an invalid value, just as 300 does when
  // max is 255.
  if (!number || *number > max) return std::unexpected(invalid_value(value, expected));
  return *number;
}

}  // namespace zarn::platform::toml
