#include "platform/text/graphemes.hpp"

#include <utf8proc.h>

#include <cstdint>

#include "platform/text/utf8.hpp"

namespace zarn::platform::text {
namespace {

int boundclass(char32_t c) { return utf8proc_get_property(static_cast<utf8proc_int32_t>(c))->boundclass; }

// utf8proc implements the extended rules only. The legacy rules are the extended ones without
// "no break before a spacing mark" and "no break after a prepended character".
bool legacy_breaks_anyway(char32_t before, char32_t after) {
  const int next = boundclass(after);
  if (next == UTF8PROC_BOUNDCLASS_SPACINGMARK) return true;
  return boundclass(before) == UTF8PROC_BOUNDCLASS_PREPEND && next != UTF8PROC_BOUNDCLASS_EXTEND &&
         next != UTF8PROC_BOUNDCLASS_ZWJ;
}

bool is_ascii_control(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

// A boundary that needs no look-behind: after a control or line feed, before a control, and
// between two ASCII characters, CR LF excepted. Every other rule involves a non-ASCII character.
bool is_certain_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset >= text.size()) return true;
  const auto before = static_cast<std::uint8_t>(text[offset - 1]);
  const auto after = static_cast<std::uint8_t>(text[offset]);
  if (before == '\r') return after != '\n';
  if (is_ascii_control(before) || is_ascii_control(after)) return true;
  return before < 0x80 && after < 0x80;
}

std::size_t certain_boundary_at_or_before(std::string_view text, std::size_t offset) {
  while (!is_certain_boundary(text, offset)) --offset;
  return offset;
}

}  // namespace

std::size_t cluster_end(std::string_view text, std::size_t offset, Segmentation mode) {
  if (offset >= text.size()) return text.size();
  if (static_cast<std::uint8_t>(text[offset]) < 0x80 && is_certain_boundary(text, offset + 1)) return offset + 1;
  DecodedCodePoint previous = decode_code_point(text, offset);
  std::size_t i = offset + previous.length;
  utf8proc_int32_t state = 0;
  while (i < text.size()) {
    const DecodedCodePoint current = decode_code_point(text, i);
    bool breaks = utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous.value),
                                                   static_cast<utf8proc_int32_t>(current.value), &state);
    if (!breaks && mode == Segmentation::legacy && legacy_breaks_anyway(previous.value, current.value)) {
      breaks = true;
    }
    // Invalid bytes are their own clusters even when U+FFFD would join a neighbour.
    if (breaks || !previous.valid || !current.valid) break;
    previous = current;
    i += current.length;
  }
  return i;
}

ClusterRange::Iterator::Iterator(std::string_view text, std::size_t offset, Segmentation mode)
    : text_(text), mode_(mode) {
  current_.offset = offset;
  load();
}

void ClusterRange::Iterator::load() {
  if (current_.offset >= text_.size()) {
    current_ = {text_.size(), {}};
    return;
  }
  const std::size_t end = cluster_end(text_, current_.offset, mode_);
  current_.bytes = text_.substr(current_.offset, end - current_.offset);
}

ClusterRange::Iterator& ClusterRange::Iterator::operator++() {
  current_.offset += current_.bytes.size();
  load();
  return *this;
}

ClusterRange::Iterator ClusterRange::Iterator::operator++(int) {
  Iterator before = *this;
  ++*this;
  return before;
}

std::size_t next_cluster_boundary(std::string_view text, std::size_t offset, Segmentation mode) {
  if (offset >= text.size()) return text.size();
  std::size_t boundary = certain_boundary_at_or_before(text, offset);
  while (boundary <= offset) boundary = cluster_end(text, boundary, mode);
  return boundary;
}

std::size_t previous_cluster_boundary(std::string_view text, std::size_t offset, Segmentation mode) {
  if (offset == 0) return 0;
  if (offset > text.size()) offset = text.size();
  std::size_t boundary = certain_boundary_at_or_before(text, offset - 1);
  for (;;) {
    const std::size_t next = cluster_end(text, boundary, mode);
    if (next >= offset) return boundary;
    boundary = next;
  }
}

}  // namespace zarn::platform::text
