#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

// A glob matched against a whole relative path, compiled to one linear-time expression.
//
//   auto glob = GlobPattern::compile("src/**/*.{h,cpp}");
//   if (!glob) return error(glob.error().text);
//   if (glob->matches("src/a/b.h")) ...
//
// `*` and `?` also match "/"; `**` as a whole component matches any number of components
// (none included); `{a,b}` holds alternatives (nestable); `[a-z]`, `[!x]` and `[^x]` are
// classes; a backslash makes the next character literal; a leading dot needs no explicit match.
namespace zarn::tools {

struct GlobError {
  enum class Kind { Parse, Compile };
  Kind kind = Kind::Parse;
  std::string text;
};

class GlobPattern {
 public:
  [[nodiscard]] static std::expected<GlobPattern, GlobError> compile(std::string_view pattern);

  // Case-sensitive; the whole path must match. A name that is not UTF-8 is matched with U+FFFD
  // in place of each invalid sequence.
  bool matches(std::string_view path) const;

  // The expression the glob became, for diagnostics.
  const std::string& expression() const { return expression_; }

 private:
  GlobPattern(std::string expression, std::shared_ptr<const re2::RE2> regex)
      : expression_(std::move(expression)), regex_(std::move(regex)) {}

  std::string expression_;
  std::shared_ptr<const re2::RE2> regex_;  // immutable, so copies may share it across threads
};

// The glob as an RE2 expression (without anchors), or the parse error's text.
[[nodiscard]] std::expected<std::string, std::string> glob_to_regex(std::string_view pattern);

}  // namespace zarn::tools
