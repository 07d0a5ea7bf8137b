/*
 * Steps through UTF-8 text one decoded character at a time and turns character counts or arbitrary
 * byte offsets into offsets that fall between characters. Counting and character truncation walk
 * forward from the start through decode_code_point, while the boundary functions look back at most
 * three bytes from the offset, so their cost does not grow with the text. Both truncations return
 * views into the caller's bytes, which must outlive them.
 */
#include "platform/text/code_points.hpp"

#include <cstdint>

namespace zarn::platform::text {
namespace {

bool is_continuation(char byte) { return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80; }

}  // namespace

CodePointRange::Iterator::Iterator(std::string_view text, std::size_t offset) : text_(text) {
  current_.offset = offset;
  load();
}

void CodePointRange::Iterator::load() {
  if (current_.offset >= text_.size()) {
    // Length 0 makes ++ at the end stay put, and pinning the offset to the text size lets an
    // iterator built past the end compare equal to end().
    current_ = {0, text_.size(), 0, true};
    return;
  }
  const DecodedCodePoint decoded = decode_code_point(text_, current_.offset);
  current_.value = decoded.value;
  current_.length = decoded.length;
  current_.valid = decoded.valid;
}

CodePointRange::Iterator& CodePointRange::Iterator::operator++() {
  current_.offset += current_.length;
  load();
  return *this;
}

CodePointRange::Iterator CodePointRange::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    // ASCII needs no decoding; this is the common case for the counts we report.
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
    } else {
      i += decode_code_point(text, i).length;
    }
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t seen = 0; seen < index && i < text.size(); ++seen) {
    i += decode_code_point(text, i).length;
  }
  return i;
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  return text.substr(0, byte_offset_of_char(text, max_chars));
}

std::string_view truncate_bytes_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return floor_char_boundary(text, offset) == offset;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  if (!is_continuation(text[offset])) return offset;
  // Find the lead byte at most three bytes back and see whether its sequence (or its maximal
  // invalid subpart) covers `offset`; a stray continuation byte is a character of its own.
  for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
    const std::size_t start = offset - back;
    if (is_continuation(text[start])) continue;
    const DecodedCodePoint decoded = decode_code_point(text, start);
    // With "a", E2, 82, "b" and offset 2, the lead at 1 decodes to length 2; 1 + 2 > 2, so the
    // result is 1. With "a", 80 and offset 1, the "a" ends at 1, so 1 stands.
    return start + decoded.length > offset ? start : offset;
  }
  // No lead byte within reach: a sequence has at most four bytes, so this continuation byte
  // belongs to none.
  return offset;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return text.size();
  const std::size_t floor = floor_char_boundary(text, offset);
  if (floor == offset) return offset;
  // The character at floor is known to reach past offset, so its end is the next boundary.
  return floor + decode_code_point(text, floor).length;
}

}  // namespace zarn::platform::text
