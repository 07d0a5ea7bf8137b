// libFuzzer target for the literal grep requires of each line: for any pattern that compiles and
// any text, every match holds the literal. `scripts/fuzz regex_literal_fuzz`.
//
// Input: the first line is the pattern, the rest lines of text. Random text seldom matches, so
// the pattern's own characters, without its operators, are tried too, and each of their one-byte
// deletions (a match missing a character of the literal is the fault looked for).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "platform/fuzz/check.hpp"
#include "tools/regex_literal.hpp"
#include "tools/regex_syntax.hpp"

namespace {

using zarn::platform::fuzz::require;

constexpr std::size_t kMaxDeletedFrom = 64;
constexpr int kMaxMatchesPerLine = 64;

std::string without_operators(std::string_view pattern) {
  std::string text;
  for (const char c : pattern) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) == std::string_view::npos) text += c;
  }
  return text;
}

std::vector<std::string> lines_to_try(std::string_view pattern, std::string_view subject) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= subject.size();) {
    const std::size_t end = std::min(subject.find('\n', from), subject.size());
    std::string_view line = subject.substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);  // as grep reads a line
    lines.emplace_back(line);
    from = end + 1;
  }
  const std::string plain = without_operators(pattern);
  lines.push_back(plain);
  if (plain.size() <= kMaxDeletedFrom) {
    for (std::size_t i = 0; i < plain.size(); ++i) lines.push_back(plain.substr(0, i) + plain.substr(i + 1));
  }
  return lines;
}

// Every match of the pattern in the line, as a search stepping past each one finds them.
void check_matches(const RE2& regex, std::string_view line, std::string_view literal) {
  const re2::StringPiece text(line.data(), line.size());
  std::size_t at = 0;
  re2::StringPiece match;
  for (int n = 0; n < kMaxMatchesPerLine && at <= text.size(); ++n) {
    if (!regex.Match(text, at, text.size(), RE2::UNANCHORED, &match, 1)) return;
    require(std::string_view(match.data(), match.size()).find(literal) != std::string_view::npos);
    const auto end = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    at = match.empty() ? end + 1 : end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view pattern = input.substr(0, line_end);
  const std::string_view subject = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end + 1);

  const auto rewritten = zarn::tools::rewrite_regex(pattern);
  if (!rewritten) return 0;
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 first(*rewritten, options);
  if (!first.ok()) return 0;
  const std::string literal = zarn::tools::required_literal(*rewritten);
  if (literal.empty()) return 0;
  for (const char c : literal) require(static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r');

  // The longest match is a match too: neither end may fall inside the literal.
  options.set_longest_match(true);
  const RE2 longest(*rewritten, options);
  for (const std::string& line : lines_to_try(pattern, subject)) {
    check_matches(first, line, literal);
    if (longest.ok()) check_matches(longest, line, literal);
  }
  return 0;
}
