#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarn::platform::text {

// Terminal column widths. Controls, tab included, take 0 columns: callers that show tabs expand
// them first, and text for the terminal is sanitised anyway.

// Width of one code point on its own: 0 for controls, combining and other zero-width marks and
// Hangul medial and final jamo; 2 for East Asian wide and fullwidth characters and emoji shown as
// emoji by default; 1 otherwise (East Asian ambiguous characters included). utf8proc is followed
// except where terminals disagree with it: spacing combining marks (Devanagari "ा") advance the
// cursor and take 1, and medial and final jamo take 0 (they join the leading jamo's 2 columns).
int code_point_width(char32_t code_point);

// Width of one grapheme cluster. An emoji sequence (ZWJ sequence, skin tone, tag sequence, or an
// emoji followed by U+FE0F, keycaps such as "1" U+FE0F U+20E3 among them) and a flag take 2;
// a lone regional indicator 1; any other cluster the sum of its code points ("e" plus an
// accent 1, Hangul jamo L V T 2).
std::size_t cluster_width(std::string_view cluster);

// Sum of the widths of the clusters of a text.
std::size_t display_width(std::string_view text);

// The longest prefix of whole clusters that fits into `max_width` columns.
std::string_view truncate_to_width(std::string_view text, std::size_t max_width);

}  // namespace zarn::platform::text
