/*
 * Skims a JSON object member by member for a top-level "id" and stops there, so damage further on
 * does not matter. answer_id() drives a Skimmer, whose single position moves forward through the
 * text as each key, colon and value is consumed.
 */
#include "tools/mcp/answer_id.hpp"

#include <charconv>
#include <string>

namespace zarn::tools::mcp {
namespace {

class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : text_(text) {}

  bool eat(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  // A string's raw bytes between the quotes, escapes left as they are.
  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        // Steps over the escaped character, so \" does not end the string.
        ++at_;
      } else if (c == '"') {
        return text_.substr(start, at_ - 1 - start);
      }
    }
    return std::nullopt;
  }

  std::optional<std::int64_t> integer() {
    skip_space();
    std::int64_t value = 0;
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    const auto [end, error] = std::from_chars(first, last, value);
    // Overflow fails in from_chars. It would read 1.5 as 1, so a fraction or exponent after the
    // digits is refused here.
    if (error != std::errc() || (end != last && (*end == '.' || *end == 'e' || *end == 'E'))) return std::nullopt;
    at_ += static_cast<std::size_t>(end - first);
    return value;
  }

  // Any value, nested ones by counting brackets outside strings, without building anything.
  bool skip_value() {
    skip_space();
    if (at_ >= text_.size()) return false;
    if (text_[at_] == '"') return string().has_value();
    if (text_[at_] != '{' && text_[at_] != '[') {
      while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}') ++at_;
      // A plain value that runs to the end of the text has no member after it, so the search is
      // over.
      return at_ < text_.size();
    }
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        // Strings are skipped whole, so brackets inside them never change the depth.
        if (!string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return true;
    }
    return false;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::int64_t> answer_id(std::string_view text) {
  Skimmer skim(text);
  if (!skim.eat('{')) return std::nullopt;
  do {
    const auto key = skim.string();
    if (!key || !skim.eat(':')) return std::nullopt;
    // Keys are compared raw, and the first "id" settles the answer even when its value is no
    // integer.
    if (*key == "id") return skim.integer();
    if (!skim.skip_value()) return std::nullopt;
  } while (skim.eat(','));
  return std::nullopt;
}

}  // namespace zarn::tools::mcp
