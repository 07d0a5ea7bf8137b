// libFuzzer target for the regular-expression translator, the translated expression compiled
// with RE2 as grep compiles it. `scripts/fuzz regex_syntax_fuzz`.
//
// Input: the first line is the pattern, the rest a text to search.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "platform/fuzz/check.hpp"
#include "platform/text/utf8.hpp"
#include "tools/regex_syntax.hpp"

namespace {

using zarn::platform::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view subject = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  auto rewritten = zarn::tools::rewrite_regex(pattern);
  if (!rewritten) {
    require(!rewritten.error().empty());
    return 0;
  }
  // Nothing to translate: the pattern passes as it is.
  if (pattern.find_first_of("\\[") == std::string_view::npos && pattern.find("(?<") == std::string_view::npos) {
    require(*rewritten == pattern);
  }
  if (zarn::platform::text::is_valid_utf8(pattern)) require(zarn::platform::text::is_valid_utf8(*rewritten));
  // What it wrote reads back unchanged.
  auto twice = zarn::tools::rewrite_regex(*rewritten);
  require(twice && *twice == *rewritten);

  RE2::Options options;
  options.set_log_errors(false);
  const RE2 line(*rewritten, options);
  if (!line.ok()) return 0;
  (void)RE2::PartialMatch(subject, line);
  const RE2 block("(?m)" + *rewritten, options);
  if (block.ok()) {
    // Every match, as grep walks a buffer; an empty match steps one byte on.
    const re2::StringPiece text(subject.data(), subject.size());
    std::size_t at = 0;
    re2::StringPiece match;
    for (int n = 0; n < 64 && at <= text.size(); ++n) {
      if (!block.Match(text, at, text.size(), RE2::UNANCHORED, &match, 1)) break;
      const auto end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
      require(match.data() >= text.data() + at && end <= text.size());
      at = match.empty() ? end + 1 : end;
    }
  }
  return 0;
}
