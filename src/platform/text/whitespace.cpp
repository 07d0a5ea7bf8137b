#include "platform/text/whitespace.hpp"

#include "platform/text/code_points.hpp"

namespace zarn::platform::text {
namespace {

// Offset of the first character at or after `from` whose whiteness is not `white`.
std::size_t skip_while(std::string_view text, std::size_t from, bool white) {
  while (from < text.size()) {
    const DecodedCodePoint cp = decode_code_point(text, from);
    if (is_whitespace(cp.value) != white) break;
    from += cp.length;
  }
  return from;
}

// Byte length of the White_Space character that ends `text`, or 0. Every such character takes at
// most three bytes, and a sequence that starts at a lead byte decodes the same whatever precedes
// it, so looking back is exact even in invalid UTF-8.
std::size_t trailing_whitespace_length(std::string_view text) {
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const DecodedCodePoint cp = decode_code_point(text, text.size() - length);
    if (cp.valid && cp.length == length) return is_whitespace(cp.value) ? length : 0;
  }
  return 0;
}

}  // namespace

bool is_whitespace(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) { return text.substr(skip_while(text, 0, true)); }

std::string_view trim_end(std::string_view text) {
  while (const std::size_t n = trailing_whitespace_length(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = skip_while(text, 0, true);
  while (i < text.size()) {
    const std::size_t end = skip_while(text, i, false);
    words.push_back(text.substr(i, end - i));
    i = skip_while(text, end, true);
  }
  return words;
}

}  // namespace zarn::platform::text
