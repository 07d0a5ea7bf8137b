/*
 * Turns byte offsets in a TOML source into lines and columns, and a failure into a quoted line
 * with carets under it. The Error constructor clamps the span to the text, takes its position,
 * then hands both to layout, which finds the bounds of the line, cuts it around the column and
 * draws the carets. Offsets are bytes throughout, while columns, indents, caret counts and cut
 * lengths are characters, counted as the bytes that are not UTF-8 continuation bytes.
 */
#include "platform/toml/error.hpp"

#include <algorithm>

#include "platform/text/utf8.hpp"

namespace zarn::platform::toml {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t count_characters(std::string_view bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](char c) { return !is_continuation(c); }));
}

// The search starts one byte before the offset, so an offset on a "\n" belongs to the line it
// ends: in "a\nb", offset 1 gives 0 and offset 2 gives 2. At offset 0 a newline found there is not
// before it, hence the second test.
std::size_t line_begin(std::string_view source, std::size_t offset) {
  const std::size_t newline = source.rfind('\n', offset == 0 ? 0 : offset - 1);
  if (newline == std::string_view::npos || newline >= offset) return 0;
  return newline + 1;
}

// End of the line's text: before "\n", and before a "\r" that ends it.
std::size_t line_end(std::string_view source, std::size_t begin) {
  std::size_t end = source.find('\n', begin);
  if (end == std::string_view::npos) end = source.size();
  // On an empty line source[end - 1] lies outside the line, and at offset 0 outside the text.
  if (end > begin && source[end - 1] == '\r') --end;
  return end;
}

// Bytes of the first `count` characters of `bytes` (all of it when it has fewer).
std::size_t first_characters(std::string_view bytes, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (is_continuation(bytes[i])) continue;
    // The start of the next character is the end of the first `count`, so no sequence is split:
    // "aéb" with count 2 gives 3.
    if (seen++ == count) return i;
  }
  return bytes.size();
}

// Where the last `count` characters of `bytes` begin (0 when it has fewer).
std::size_t last_characters(std::string_view bytes, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = bytes.size(); i > 0; --i) {
    if (is_continuation(bytes[i - 1])) continue;
    if (++seen == count) return i - 1;
  }
  return 0;
}

// The part of the line shown: up to kQuotedCharacters characters before the column and from it.
struct Excerpt {
  std::string text;
  std::size_t caret_indent = 0;  // characters of `text` before the column
  std::size_t caret_room = 0;    // bytes of the source shown from the column on
};

Excerpt excerpt_of(std::string_view before, std::string_view from) {
  const std::size_t head_begin = last_characters(before, kQuotedCharacters);
  const std::string_view head = before.substr(head_begin);
  const std::string_view tail = from.substr(0, first_characters(from, kQuotedCharacters));
  Excerpt out;
  if (head_begin > 0) out.text += kCutMark;
  out.text += text::decode_lossy(head);
  // The cut mark is several bytes but one character, so it shifts the caret by 1.
  out.caret_indent = (head_begin > 0 ? 1 : 0) + count_characters(head);
  out.text += text::decode_lossy(tail);
  if (tail.size() < from.size()) out.text += kCutMark;
  out.caret_room = tail.size();
  return out;
}

std::string layout(std::string_view source, Span span, const Position& position,
                   std::string_view reason) {
  const std::size_t begin = line_begin(source, span.begin);
  const std::size_t end = line_end(source, begin);
  // An offset on the "\n" of a "\r\n" lies past the trimmed end and is pulled back to it.
  const std::size_t at = std::clamp(span.begin, begin, end);
  const Excerpt excerpt = excerpt_of(source.substr(begin, at - begin), source.substr(at, end - at));
  const std::string number = std::to_string(position.line);
  const std::string gutter(number.size() + 1, ' ');
  const std::size_t caret_end = std::clamp(span.end, at, at + excerpt.caret_room);
  // A span over several lines is underlined up to the end of what is shown, and an empty one, as
  // at the end of the text, still gets one caret.
  const std::size_t carets = std::max<std::size_t>(1, count_characters(source.substr(at, caret_end - at)));

  std::string out = "TOML parse error at line " + number + ", column " +
                    std::to_string(position.column) + "\n";
  out += gutter + "|\n";
  out += number + " | " + excerpt.text + "\n";
  out += gutter + "|" + std::string(1 + excerpt.caret_indent, ' ') + std::string(carets, '^') + "\n";
  out += reason;
  out += "\n";
  return out;
}

}  // namespace

std::string cut_for_message(std::string_view text) {
  const std::size_t kept = first_characters(text, kQuotedCharacters);
  if (kept == text.size()) return std::string(text);
  return std::string(text.substr(0, kept)) + std::string(kCutMark);
}

Position position_of(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  const std::size_t begin = line_begin(source, offset);
  Position position;
  position.line = 1 + static_cast<std::size_t>(
                          std::count(source.begin(), source.begin() + static_cast<long>(begin), '\n'));
  position.column = 1 + count_characters(source.substr(begin, offset - begin));
  return position;
}

Error::Error(std::string_view source, const Failure& failure)
    : reason_(failure.reason), offset_(std::min(failure.span.begin, source.size())) {
  // The end is held at or after the begin, so a reversed span becomes an empty one.
  Span span{offset_, std::max(offset_, std::min(failure.span.end, source.size()))};
  position_ = position_of(source, offset_);
  // Reads position_ and reason_, so both must be set by now.
  message_ = layout(source, span, position_, reason_);
}

}  // namespace zarn::platform::toml
