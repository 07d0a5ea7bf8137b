#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/toml/error.hpp"
#include "platform/toml/value.hpp"

// Scanning of single values (strings, numbers, booleans, date-times); internal to the module.
namespace zarn::platform::toml::detail {

inline constexpr int kEnd = -1;

struct Cursor {
  std::string_view source;
  std::size_t pos = 0;
  std::optional<Failure> failure;

  bool at_end() const { return pos >= source.size(); }
  int peek(std::size_t ahead = 0) const {
    const std::size_t at = pos + ahead;
    return at < source.size() ? static_cast<unsigned char>(source[at]) : kEnd;
  }
  bool starts_with(std::string_view text) const { return source.substr(pos).starts_with(text); }
  bool fail(Span span, std::string reason) {
    if (!failure) failure = Failure{span, std::move(reason)};
    return false;
  }
  bool fail_here(std::string reason) { return fail({pos, pos + 1}, std::move(reason)); }
};

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_bare_key_char(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// A string at the cursor ('"' or '\''). Multi-line forms only where `multiline` allows them.
// Sets `out` to the decoded text.
bool scan_string(Cursor& cursor, std::string& out, bool multiline);

// Any non-string, non-container value at the cursor: booleans, numbers, date-times.
bool scan_scalar(Cursor& cursor, Value& out);

}  // namespace zarn::platform::toml::detail
