#pragma once

#include <cstddef>
#include <string_view>

#include "platform/text/utf8.hpp"

namespace zarn::platform::text {

// "Characters" here are Unicode scalar values. Invalid UTF-8 is read lossily: each maximal invalid
// subpart counts as one character (the U+FFFD that decode_lossy would put in its place), so
// counts and cuts agree with the decoded text.

struct CodePoint {
  char32_t value;       // U+FFFD for an invalid subpart
  std::size_t offset;   // byte offset in the text
  std::size_t length;   // byte length in the text
  bool valid;
};

// Forward iteration over the code points of a text:
//   for (const CodePoint& cp : code_points(text)) ...
class CodePointRange {
 public:
  class Iterator {
   public:
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(std::string_view text, std::size_t offset);
    const CodePoint& operator*() const { return current_; }
    const CodePoint* operator->() const { return &current_; }
    Iterator& operator++();
    Iterator operator++(int);
    bool operator==(const Iterator& other) const { return current_.offset == other.current_.offset; }

   private:
    void load();
    std::string_view text_;
    CodePoint current_{};
  };

  explicit CodePointRange(std::string_view text) : text_(text) {}
  Iterator begin() const { return {text_, 0}; }
  Iterator end() const { return {text_, text_.size()}; }

 private:
  std::string_view text_;
};

inline CodePointRange code_points(std::string_view text) { return CodePointRange(text); }

// Number of characters.
std::size_t char_count(std::string_view text);

// Byte offset where character `index` starts; text.size() when the text has no more characters.
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

// The longest prefix holding at most `max_chars` characters.
std::string_view truncate_chars(std::string_view text, std::size_t max_chars);

// The longest prefix of at most `max_bytes` bytes that does not cut a character: a character
// that would be cut is left out whole.
std::string_view truncate_bytes_at_char_boundary(std::string_view text, std::size_t max_bytes);

// True when `offset` is 0, text.size(), or the start of a character. Offsets past the end are
// not boundaries.
bool is_char_boundary(std::string_view text, std::size_t offset);

// The nearest character boundary at or before (floor) or at or after (ceil) `offset`, which is
// clamped to the text length first.
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
std::size_t ceil_char_boundary(std::string_view text, std::size_t offset);

}  // namespace zarn::platform::text
