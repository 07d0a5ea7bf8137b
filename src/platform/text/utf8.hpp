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

// Length in bytes of a trailing incomplete but so-far valid sequence (0 to 3): what a streaming
// reader should hold back until the next chunk arrives.
std::size_t incomplete_utf8_suffix(std::string_view bytes);

}  // namespace zarn::platform::text
