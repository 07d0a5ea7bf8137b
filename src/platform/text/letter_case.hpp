#pragma once

#include <string>
#include <string_view>

namespace zarn::platform::text {

// ASCII-only casing: every other byte is left alone, so UTF-8 passes through untouched.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string to_ascii_lower(std::string_view text);
bool equals_ascii_ignore_case(std::string_view a, std::string_view b);

// Unicode simple lower-casing, one code point to one code point ("Ä" to "ä", "Σ" to "σ").
// Invalid UTF-8 becomes U+FFFD.
std::string to_lower(std::string_view text);

// Unicode full case folding ("ß" and "SS" both fold to "ss"), for case-insensitive comparison
// and lookup keys; not for display. Invalid UTF-8 becomes U+FFFD.
std::string case_fold(std::string_view text);

}  // namespace zarn::platform::text
