#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/toml/value.hpp"

// TOML text for keys and values; the callers write the lines around them.
//
//   text += key_text("agents") + " = " + array_text(quoted_names, ArrayLayout::one_per_line) + "\n";
//   text += "checked_at = " + basic_string_text(stamp) + "\n";
namespace zarn::platform::toml {

// Letters, digits, "_" and "-", at least one.
bool is_bare_key(std::string_view key);
// The key bare when it can be, else as a basic string.
std::string key_text(std::string_view key);

// A basic string: \" \\ \b \t \n \f \r escaped, other control characters as \uXXXX (upper-case
// hex), everything else as it is.
std::string basic_string_text(std::string_view text);
void append_basic_string(std::string& out, std::string_view text);
// The body of a basic string, appended to `out`. In the multi-line form line feeds stay real and
// only every third '"' in a row is escaped. Runs of plain bytes are copied whole.
void append_escaped_basic(std::string& out, std::string_view text, bool multiline);

// The first of these forms that fits the text ("control" = U+0000–U+001F and U+007F other than
// tab and line feed): basic when it has no '"', '\', line feed or control character; literal when
// it has no "'", line feed or control; multi-line basic when it has no '\', control or '"""';
// multi-line literal when it has no control or "'''"; multi-line basic when it has a line feed;
// basic otherwise. Multi-line forms start with a line feed when the text holds one.
std::string string_text(std::string_view text);
// The same, appended to `out`: a long text gets no string of its own on the way.
void append_string_text(std::string& out, std::string_view text);
// The same for a text too long to stand twice in memory: the form is chosen on the whole text,
// and its body goes into `out` a piece of about `piece` bytes at a time, `flush(out)` after each
// piece taking (and emptying) what stands there.
void append_string_text(std::string& out, std::string_view text, std::size_t piece,
                        const std::function<void(std::string&)>& flush);
// The same for a text that is never whole anywhere: `produce` hands it over in pieces to the
// function it is given, and is called twice, once for choosing the form and once for the body.
using PieceProducer = std::function<void(const std::function<void(std::string_view)>&)>;
void append_string_pieces(std::string& out, const PieceProducer& produce, const std::function<void(std::string&)>& flush);

template <std::integral I>
std::string integer_text(I value) {
  return std::to_string(value);
}
std::string integer_text(const Integer& value);

// Shortest text that reads back as the same double; always with "." or an exponent; inf, -inf
// and nan in TOML's spelling.
std::string float_text(double value);

inline std::string bool_text(bool value) { return value ? "true" : "false"; }

enum class ArrayLayout {
  one_line,      // [a, b, c]
  one_per_line,  // [] and [a] on one line; two or more: "[\n    a,\n    b,\n]"
};
// `items` are TOML texts of the elements.
std::string array_text(const std::vector<std::string>& items, ArrayLayout layout = ArrayLayout::one_line);

// { k = v, k2 = v2 }, or {} when empty; the values are TOML texts, the keys plain names.
std::string inline_table_text(const std::vector<std::pair<std::string, std::string>>& entries);

// Any value in the default layout: strings via string_text, arrays on one line, tables inline.
std::string value_text(const Value& value);

}  // namespace zarn::platform::toml
