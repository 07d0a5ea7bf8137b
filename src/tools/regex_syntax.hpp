#pragma once

#include <expected>
#include <string>
#include <string_view>

// Rewrites the regular-expression syntax models write into RE2's, so that RE2 reads it the way
// the writer meant:
//
//   auto rewritten = rewrite_regex(R"((?<year>\d{4})-\w+)");
//   // "(?P<year>\p{Nd}{4})-[\p{L}\p{M}\p{Nd}\p{Pc}]+"
//
// `(?<n>…)` becomes `(?P<n>…)`; `\d`, `\w`, `\s` and their negations become their Unicode
// meanings (RE2's own are ASCII-only); `\u{X}` becomes `\x{X}`. Syntax RE2 would accept but read
// differently (class set operations `&&`, `--`, `~~`, a class nested in a class) is refused with
// the reason, never passed on.
namespace zarn::tools {

[[nodiscard]] std::expected<std::string, std::string> rewrite_regex(std::string_view pattern);

}  // namespace zarn::tools
