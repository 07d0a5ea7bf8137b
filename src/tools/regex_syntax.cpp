/*
 * Translates a pattern in one left-to-right pass. run() gives each position to class_step() inside
 * a bracket class and to step() outside one; both pass backslashes on to escape(). Unless it
 * returns an error, each step consumes at least one byte, so the loop ends, and an error drops the
 * partial output. An unclosed class or a trailing backslash is copied through for RE2 to judge.
 */
#include "tools/regex_syntax.hpp"

#include <optional>

namespace zarn::tools {
namespace {

// Bare members without brackets, so that set() can wrap them in a class or add them to one already
// open.
constexpr std::string_view kWordMembers = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
// White_Space is \p{Z} plus \t-\r and U+85. A class escape stands at both ends, as in the \d and
// \w forms, so that a `-` written next to \s in a class never makes a range out of a literal
// member (`[\s-\x{FFFF}]` would otherwise hold U+3000 to U+FFFF).
constexpr std::string_view kSpaceMembers = R"(\p{Z}\t-\r\x{85}\p{Z})";

class Rewriter {
 public:
  explicit Rewriter(std::string_view pattern) : pattern_(pattern) {}

  [[nodiscard]] std::expected<std::string, std::string> run() {
    while (i_ < pattern_.size()) {
      const std::optional<std::string> error = in_class_ ? class_step() : step();
      if (error) return std::unexpected(*error);
    }
    return std::move(out_);
  }

 private:
  bool next_is(std::string_view text) const { return pattern_.substr(i_, text.size()) == text; }

  std::optional<std::string> step() {
    if (pattern_[i_] == '\\') return escape();
    // Lookbehinds, `(?<=` and `(?<!`, are copied as they are. `(?P<` does not match this test, so
    // translating a second time changes nothing.
    if (next_is("(?<") && !next_is("(?<=") && !next_is("(?<!")) {
      out_ += "(?P<";
      i_ += 3;
      return std::nullopt;
    }
    if (pattern_[i_] == '[') {
      out_ += '[';
      ++i_;
      in_class_ = true;
      // Stays set past a `^`, so that a `]` coming first is a member in both `[]a]` and `[^]a]`.
      class_start_ = true;
      if (i_ < pattern_.size() && pattern_[i_] == '^') {
        out_ += '^';
        ++i_;
      }
      return std::nullopt;
    }
    out_ += pattern_[i_++];
    return std::nullopt;
  }

  std::optional<std::string> class_step() {
    const bool at_start = class_start_;
    class_start_ = false;
    const char c = pattern_[i_];
    if (c == '\\') return escape();
    if (c == ']' && !at_start) {
      out_ += ']';
      ++i_;
      in_class_ = false;
      return std::nullopt;
    }
    // A name such as `[:alpha:]` is copied whole, or its `]` would end the class early. With no
    // `:]` ahead, the `[` is refused below as a nested class.
    if (next_is("[:")) {
      const std::size_t end = pattern_.find(":]", i_ + 2);
      if (end != std::string_view::npos) {
        out_ += pattern_.substr(i_, end + 2 - i_);
        i_ = end + 2;
        return std::nullopt;
      }
    }
    if (c == '[') return "nested character classes are not supported";
    // A hyphen in first place is a literal, so `[--a]` passes as the range from `-` to `a`, while
    // `[a--b]` is refused.
    if (next_is("&&") || next_is("~~") || (next_is("--") && !at_start)) {
      return "character class set operations (&&, --, ~~) are not supported";
    }
    out_ += c;
    ++i_;
    return std::nullopt;
  }

  std::optional<std::string> escape() {
    if (i_ + 1 >= pattern_.size()) {
      out_ += '\\';  // RE2 reports the trailing backslash itself
      ++i_;
      return std::nullopt;
    }
    const char c = pattern_[i_ + 1];
    // Both bytes are consumed together, so in `\\d` the second backslash is used up and the `d`
    // after it is an ordinary letter.
    i_ += 2;
    switch (c) {
      case 'd':
        out_ += R"(\p{Nd})";
        return std::nullopt;
      case 'D':
        out_ += R"(\P{Nd})";
        return std::nullopt;
      case 'w':
        set(kWordMembers, false);
        return std::nullopt;
      case 's':
        set(kSpaceMembers, false);
        return std::nullopt;
      case 'W':
      case 'S':
        // Several members cannot be negated as a group from inside another class. `\D` can stand
        // there because `\P{Nd}` is a single escape.
        if (in_class_) return std::string("\\") + c + " inside a character class is not supported";
        set(c == 'W' ? kWordMembers : kSpaceMembers, true);
        return std::nullopt;
      case 'u':
        if (i_ < pattern_.size() && pattern_[i_] == '{') {
          out_ += "\\x";
          return std::nullopt;
        }
        break;
      default:
        break;
    }
    out_ += '\\';
    out_ += c;
    return std::nullopt;
  }

  // Inside a class `negated` has no effect, as escape() refuses the negated forms before calling
  // this.
  void set(std::string_view members, bool negated) {
    if (in_class_) {
      out_ += members;
      return;
    }
    out_ += negated ? "[^" : "[";
    out_ += members;
    out_ += ']';
  }

  std::string_view pattern_;
  std::size_t i_ = 0;
  bool in_class_ = false;
  bool class_start_ = false;
  std::string out_;
};

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> rewrite_regex(std::string_view pattern) { return Rewriter(pattern).run(); }

}  // namespace zarn::tools
