#include "tools/glob_pattern.hpp"

#include <algorithm>
#include <optional>

#include <re2/re2.h>

#include "platform/text/utf8.hpp"

namespace zarn::tools {
namespace {

// Escapes one byte for use outside a class. Bytes of multi-byte characters pass unchanged, so
// the expression stays valid UTF-8 when the glob is.
void append_literal(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  const bool plain = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '/' || c == '-' || c == ' ';
  if (plain) {
    out += c;
  } else if (u < 0x20 || u == 0x7f) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 0xf];
  } else {
    out += '\\';
    out += c;
  }
}

void append_class_member(std::string& out, char c) {
  if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') {
    out += '\\';
    out += c;
  } else {
    append_literal(out, c);
  }
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : pattern_(pattern) {}

  [[nodiscard]] std::expected<std::string, std::string> run() {
    while (i_ < pattern_.size()) {
      if (auto error = step()) return std::unexpected(std::move(*error));
    }
    if (brace_depth_ > 0) return std::unexpected("unclosed alternate group; missing '}'");
    return std::move(out_);
  }

 private:
  // Inside braces each alternative starts where its path would, so "{**/a,b}" matches "a".
  bool at_component_start() const {
    if (i_ == 0 || pattern_[i_ - 1] == '/') return true;
    return brace_depth_ > 0 && (pattern_[i_ - 1] == '{' || pattern_[i_ - 1] == ',');
  }

  std::optional<std::string> step() {
    const char c = pattern_[i_];
    switch (c) {
      case '*':
        star();
        return std::nullopt;
      case '?':
        out_ += '.';
        ++i_;
        return std::nullopt;
      case '[':
        return character_class();
      case '{':
        out_ += "(?:";
        ++brace_depth_;
        ++i_;
        return std::nullopt;
      case '}':
        if (brace_depth_ == 0) return "unopened alternate group; missing '{'";
        out_ += ')';
        --brace_depth_;
        ++i_;
        return std::nullopt;
      case ',':
        out_ += brace_depth_ > 0 ? "|" : ",";
        ++i_;
        return std::nullopt;
      case '\\':
        if (i_ + 1 >= pattern_.size()) return "dangling '\\'";
        append_literal(out_, pattern_[i_ + 1]);
        i_ += 2;
        return std::nullopt;
      default:
        append_literal(out_, c);
        ++i_;
        return std::nullopt;
    }
  }

  // "**" spanning a whole component may swallow the "/" after it, so "a/**/b" also matches "a/b"
  // and "**/x" matches "x". Anywhere else a star already crosses "/", so more stars add nothing.
  void star() {
    std::size_t end = i_;
    while (end < pattern_.size() && pattern_[end] == '*') ++end;
    const bool whole_component = end - i_ == 2 && at_component_start() &&
                                 (end == pattern_.size() || pattern_[end] == '/' ||
                                  (brace_depth_ > 0 && (pattern_[end] == ',' || pattern_[end] == '}')));
    if (whole_component && end < pattern_.size() && pattern_[end] == '/') {
      out_ += "(?:.*/)?";
      i_ = end + 1;
      return;
    }
    out_ += ".*";
    i_ = end;
  }

  // One member of a class: an escaped byte or a whole UTF-8 character, so ranges work on characters.
  std::optional<std::string> class_member(std::size_t& j, std::string& member) const {
    if (pattern_[j] == '\\') {
      if (j + 1 >= pattern_.size()) return "dangling '\\'";
      member.assign(1, pattern_[j + 1]);
      j += 2;
      return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(pattern_[j]);
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    length = std::min(length, pattern_.size() - j);
    member.assign(pattern_.substr(j, length));
    j += length;
    return std::nullopt;
  }

  static void append_member(std::string& body, const std::string& member) {
    if (member.size() == 1) {
      append_class_member(body, member[0]);
    } else {
      body += member;
    }
  }

  static char32_t code_of(const std::string& member) {
    if (member.size() == 1) return static_cast<unsigned char>(member[0]);
    char32_t value = static_cast<unsigned char>(member[0]) & (0x7f >> member.size());
    for (std::size_t k = 1; k < member.size(); ++k) value = (value << 6) | (static_cast<unsigned char>(member[k]) & 0x3f);
    return value;
  }

  std::optional<std::string> character_class() {
    std::size_t j = i_ + 1;
    std::string body;
    if (j < pattern_.size() && (pattern_[j] == '!' || pattern_[j] == '^')) {
      body += '^';
      ++j;
    }
    std::string first;
    std::string last;
    for (bool at_start = true;; at_start = false) {
      if (j >= pattern_.size()) return "unclosed character class; missing ']'";
      if (pattern_[j] == ']' && !at_start) break;
      if (auto error = class_member(j, first)) return error;
      // A range "a-z"; a '-' at either end of the class is literal.
      if (j + 1 < pattern_.size() && pattern_[j] == '-' && pattern_[j + 1] != ']') {
        ++j;
        if (auto error = class_member(j, last)) return error;
        if (code_of(last) < code_of(first)) return "invalid range in character class";
        append_member(body, first);
        body += '-';
        append_member(body, last);
        continue;
      }
      append_member(body, first);
    }
    out_ += '[';
    out_ += body;
    out_ += ']';
    i_ = j + 1;
    return std::nullopt;
  }

  std::string_view pattern_;
  std::size_t i_ = 0;
  int brace_depth_ = 0;
  std::string out_;
};

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> glob_to_regex(std::string_view pattern) { return Translator(pattern).run(); }

[[nodiscard]] std::expected<GlobPattern, GlobError> GlobPattern::compile(std::string_view pattern) {
  auto expression = glob_to_regex(pattern);
  if (!expression) return std::unexpected(GlobError{GlobError::Kind::Parse, std::move(expression.error())});
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);  // file names may hold a newline; '?' and '*' match it too
  auto regex = std::make_shared<const RE2>(*expression, options);
  if (!regex->ok()) return std::unexpected(GlobError{GlobError::Kind::Compile, regex->error()});
  return GlobPattern(std::move(*expression), std::move(regex));
}

bool GlobPattern::matches(std::string_view path) const {
  // RE2 never lets a wildcard match a byte that is not UTF-8, so such names are matched as text
  // with U+FFFD in place of each bad sequence.
  if (!platform::text::is_valid_utf8(path)) return RE2::FullMatch(platform::text::decode_lossy(path), *regex_);
  return RE2::FullMatch(path, *regex_);
}

}  // namespace zarn::tools
