/*
 * Changes letter case in two ways. The ASCII functions go byte by byte and keep the length. The
 * Unicode ones decode the text and pass each code point to a mapping that appends UTF-8 to one
 * output string, so their result may differ in length.
 */
#include "platform/text/letter_case.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "platform/text/code_points.hpp"

namespace zarn::platform::text {
namespace {

template <typename Map>
std::string map_code_points(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (const CodePoint& cp : code_points(text)) map(out, cp.value);
  return out;
}

void append_folded(std::string& out, char32_t c) {
  // ASCII folds to a single byte, so it needs no library call.
  if (c < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(c)));
    return;
  }
  // No folding expands one code point to more than three; 8 leaves room.
  utf8proc_int32_t folded[8];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 8,
                                                     UTF8PROC_CASEFOLD, &boundclass);
  // A negative count is an error and one above 8 means the buffer was too small to hold the
  // result; the code point is then kept unfolded.
  if (n <= 0 || n > 8) {
    append_utf8(out, c);
    return;
  }
  for (utf8proc_ssize_t i = 0; i < n; ++i) append_utf8(out, static_cast<char32_t>(folded[i]));
}

}  // namespace

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  // Lengths count too: "a" and "ab" differ.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string to_lower(std::string_view text) {
  return map_code_points(text, [](std::string& out, char32_t c) {
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  });
}

std::string case_fold(std::string_view text) { return map_code_points(text, append_folded); }

}  // namespace zarn::platform::text
