#include "tools/regex_literal.hpp"

#include <cstddef>

namespace zarn::tools {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool is_octal(char c) { return c >= '0' && c <= '7'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks the pattern once, atom by atom, keeping the plain characters met at the top level since
// the last thing that could break a match's run of them.
class LiteralScanner {
 public:
  explicit LiteralScanner(std::string_view pattern) : p_(pattern) {}

  std::string run() {
    while (i_ < p_.size()) {
      if (!step()) return {};
    }
    flush();
    return std::move(best_);
  }

 private:
  // False when the pattern is beyond what this scanner can be sure of.
  bool step() {
    const char c = p_[i_];
    switch (c) {
      case '|': return depth_ > 0 ? skip(1) : false;
      case '(': return open_group();
      case ')':
        flush();
        --depth_;
        return skip(1);
      case '[': return skip_class();
      case '?':
      case '*':
        drop_quantified_atom();
        return skip(1);
      case '{': return counted_repeat();
      case '+':
        // The atom stays, but what follows may come after more copies of it.
        flush();
        return skip(1);
      case '\\': return escape();
      default:
        if (depth_ == 0 && is_ascii(c) && !is_special_plain(c)) {
          run_ += c;
        } else {
          flush();
        }
        return skip(1);
    }
  }

  // Characters that stand for something else, or that a run keeps out to stay safe.
  static bool is_special_plain(char c) {
    return c == '.' || c == '^' || c == '$' || c == ']' || c == '}' || c == '\n' || c == '\r';
  }

  bool skip(std::size_t n) {
    i_ += n;
    return true;
  }

  void flush() {
    if (run_.size() > best_.size()) best_ = run_;
    run_.clear();
  }

  // A quantifier making the atom before it optional: that atom leaves the run, and the run ends.
  void drop_quantified_atom() {
    if (!run_.empty()) run_.pop_back();
    flush();
  }

  bool open_group() {
    const std::string_view rest = p_.substr(i_);
    // Inline flags change how everything after them matches.
    if (rest.starts_with("(?") && !rest.starts_with("(?:") && !rest.starts_with("(?P<")) return false;
    flush();
    ++depth_;
    return skip(1);
  }

  // "{n}", "{n,}" or "{n,m}"; anything else is read by RE2 as literal text, which is left alone.
  bool counted_repeat() {
    std::size_t j = i_ + 1;
    const std::size_t digits = j;
    while (j < p_.size() && is_digit(p_[j])) ++j;
    if (j == digits) return false;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      while (j < p_.size() && is_digit(p_[j])) ++j;
    }
    if (j >= p_.size() || p_[j] != '}') return false;
    drop_quantified_atom();
    i_ = j + 1;
    return true;
  }

  bool skip_class() {
    flush();
    std::size_t j = i_ + 1;
    if (j < p_.size() && p_[j] == '^') ++j;
    if (j < p_.size() && p_[j] == ']') ++j;  // a leading "]" is a member
    while (j < p_.size() && p_[j] != ']') {
      if (p_[j] == '\\') {
        ++j;
      } else if (p_.substr(j).starts_with("[:")) {
        const std::size_t close = p_.find(":]", j + 2);
        if (close == std::string_view::npos) return false;
        j = close + 1;
      }
      ++j;
    }
    if (j >= p_.size()) return false;
    i_ = j + 1;
    return true;
  }

  bool escape() {
    if (i_ + 1 >= p_.size()) return false;
    const char e = p_[i_ + 1];
    if (!is_ascii_alnum(e) && is_ascii(e)) {
      // An escaped punctuation character is itself.
      if (depth_ == 0 && e != '\n' && e != '\r') {
        run_ += e;
      } else {
        flush();
      }
      return skip(2);
    }
    flush();
    if (e == 'p' || e == 'P' || e == 'x') return skip_braced_or(e == 'x' ? 4 : 3);
    if (is_octal(e)) {
      i_ += 2;
      while (i_ < p_.size() && is_octal(p_[i_])) ++i_;
      return true;
    }
    if (std::string_view("bBAzntrfvaC").find(e) != std::string_view::npos) return skip(2);
    return false;
  }

  // "\p{Greek}", "\x{1F600}", or the short forms "\pL", "\x41" of `short_length` bytes.
  bool skip_braced_or(std::size_t short_length) {
    if (i_ + 2 < p_.size() && p_[i_ + 2] == '{') {
      const std::size_t close = p_.find('}', i_ + 3);
      if (close == std::string_view::npos) return false;
      i_ = close + 1;
      return true;
    }
    return skip(short_length);
  }

  std::string_view p_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::string run_;
  std::string best_;
};

}  // namespace

std::string required_literal(std::string_view re2_pattern) { return LiteralScanner(re2_pattern).run(); }

}  // namespace zarn::tools
