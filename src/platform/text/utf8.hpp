#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::platform::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Length of the longest prefix of `bytes` that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each maximal invalid subpart with one U+FFFD
// (the Unicode "substitution of maximal subparts" practice, as browsers and most runtimes do).
std::string decode_lossy(std::string_view bytes);

// One code point decoded from UTF-8. An invalid sequence reads as U+FFFD with `valid` false and
// the length of its maximal invalid subpart, so stepping by `length` agrees with decode_lossy.
struct DecodedCodePoint {
  char32_t value;
  std::size_t length;  // at least 1
  bool valid;
};

// Decodes the code point that starts at bytes[offset]; `offset` must be below bytes.size().
//   for (std::size_t i = 0; i < s.size(); i += decode_code_point(s, i).length) ...
DecodedCodePoint decode_code_point(std::string_view bytes, std::size_t offset);

// Appends the UTF-8 encoding of `code_point`; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Length in bytes of a trailing incomplete but so-far valid sequence (0 to 3): what a streaming
// reader should hold back until the next chunk arrives.
std::size_t incomplete_utf8_suffix(std::string_view bytes);

}  // namespace zarn::platform::text
