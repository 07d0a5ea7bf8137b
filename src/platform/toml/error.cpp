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

std::size_t line_begin(std::string_view source, std::size_t offset) {
  const std::size_t newline = source.rfind('\n', offset == 0 ? 0 : offset - 1);
  if (newline == std::string_view::npos || newline >= offset) return 0;
  return newline + 1;
}

// End of the line's text: before "\n", and before a "\r" that ends it.
std::size_t line_end(std::string_view source, std::size_t begin) {
  std::size_t end = source.find('\n', begin);
  if (end == std::string_view::npos) end = source.size();
  if (end > begin && source[end - 1] == '\r') --end;
  return end;
}

std::string layout(std::string_view source, Span span, const Position& position,
                   std::string_view reason) {
  const std::size_t begin = line_begin(source, span.begin);
  const std::size_t end = line_end(source, begin);
  const std::string number = std::to_string(position.line);
  const std::string gutter(number.size() + 1, ' ');
  const std::size_t caret_end = std::clamp(span.end, span.begin, std::max(end, span.begin));
  const std::size_t carets =
      std::max<std::size_t>(1, count_characters(source.substr(span.begin, caret_end - span.begin)));

  std::string out = "TOML parse error at line " + number + ", column " +
                    std::to_string(position.column) + "\n";
  out += gutter + "|\n";
  out += number + " | " + text::decode_lossy(source.substr(begin, end - begin)) + "\n";
  out += gutter + "|" + std::string(position.column, ' ') + std::string(carets, '^') + "\n";
  out += reason;
  out += "\n";
  return out;
}

}  // namespace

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
  Span span{offset_, std::max(offset_, std::min(failure.span.end, source.size()))};
  position_ = position_of(source, offset_);
  message_ = layout(source, span, position_, reason_);
}

}  // namespace zarn::platform::toml
