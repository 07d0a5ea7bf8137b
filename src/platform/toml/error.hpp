#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/toml/value.hpp"

// Errors of the toml module. A Failure is the reason and the byte range it concerns; an Error is
// a Failure laid out against the source text, ready to show:
//
//   TOML parse error at line 4, column 21
//     |
//   4 | total_tokens_used = -1
//     |                     ^^
//   invalid value: integer `-1`, expected u64
//
// A long line is quoted only around the column, each cut end marked "…", so that a file of one
// huge line cannot make a huge message; the carets stay under the characters they mean.
namespace zarn::platform::toml {

// How many characters of the offending line are quoted on either side of the column.
inline constexpr std::size_t kQuotedCharacters = 100;
inline constexpr std::string_view kCutMark = "…";

// What a reason quotes of the file's own text (a key, a string): at most kQuotedCharacters
// characters, marked when cut.
std::string cut_for_message(std::string_view text);

struct Failure {
  Span span;
  std::string reason;
};

// Line and column of a byte offset, both from 1; the column counts characters, not bytes.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
};

Position position_of(std::string_view source, std::size_t offset);

class Error {
 public:
  Error(std::string_view source, const Failure& failure);

  // The whole laid-out text above, every line ending in "\n".
  const std::string& message() const { return message_; }
  const std::string& reason() const { return reason_; }
  std::size_t offset() const { return offset_; }
  std::size_t line() const { return position_.line; }
  std::size_t column() const { return position_.column; }

 private:
  std::string message_;
  std::string reason_;
  std::size_t offset_ = 0;
  Position position_;
};

}  // namespace zarn::platform::toml
