#pragma once

#include <string>
#include <string_view>

// The longest run of plain ASCII characters that every match of an RE2 pattern contains, so that
// a byte search can pass over text no match can lie in:
//
//   required_literal(R"(fn\s+parse_\w+\()");  // "parse_"
//   required_literal("colou?r");              // "colo"
//
// Takes the pattern as RE2 reads it (after rewrite_regex). Returns "" when the pattern is not
// simple enough to be sure: alternation at the top, inline flags such as "(?i)", quoting. Group
// contents never count; anything not understood ends a run, which can only shorten the literal.
namespace zarn::tools {

std::string required_literal(std::string_view re2_pattern);

}  // namespace zarn::tools
