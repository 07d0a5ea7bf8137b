#pragma once

#include <string_view>
#include <vector>

namespace zarn::platform::text {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. Not U+200B nor U+FEFF, which are
// format characters, not spaces.
bool is_whitespace(char32_t code_point);

// Remove White_Space characters from either or both ends. The result views the input.
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// The runs of non-White_Space characters, in order; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace zarn::platform::text
