// libFuzzer target for the glob matcher: `scripts/fuzz glob_pattern_fuzz`.
//
// Input: the first line is the glob, the rest the path it is matched against.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

#include "platform/fuzz/check.hpp"
#include "platform/text/utf8.hpp"
#include "tools/glob_pattern.hpp"

namespace {

using zarn::tools::GlobError;
using zarn::tools::GlobPattern;

using zarn::platform::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view path = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  static const GlobPattern kAnything = *GlobPattern::compile("*");
  require(kAnything.matches(path));

  const auto expression = zarn::tools::glob_to_regex(pattern);
  auto glob = GlobPattern::compile(pattern);
  if (!glob) {
    require(!glob.error().text.empty());
    // Only the expression compiler may turn down what the translator accepted.
    require(expression.has_value() == (glob.error().kind == GlobError::Kind::Compile));
    return 0;
  }
  require(expression && *expression == glob->expression());

  const bool matched = glob->matches(path);
  require(matched == glob->matches(zarn::platform::text::decode_lossy(path)));
  // Patterns reach the matcher from JSON and settings files, both UTF-8 (RE2 reads an encoded
  // surrogate in a pattern as a character, while a path holding one is not UTF-8).
  if (pattern.find_first_of("*?[]{}\\") == std::string_view::npos && zarn::platform::text::is_valid_utf8(pattern)) {
    require(glob->matches(pattern));
    require(matched == (path == pattern || (!zarn::platform::text::is_valid_utf8(path) &&
                                            zarn::platform::text::decode_lossy(path) == pattern)));
  }
  return 0;
}
