#include "tools/shell_analysis.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::tools {
namespace {

namespace text = platform::text;

// Alphabetic here is letters, letter numbers and spacing marks; utf8proc has no Other_Alphabetic
// table, and the spacing marks are the bulk of it.
bool is_letter_or_digit(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool starts_with(std::string_view word, char c) { return !word.empty() && word.front() == c; }

bool is_refused_after_dollar(char32_t c) { return c == '(' || c == '{' || c == '_' || is_letter_or_digit(c); }

// Characters the shell would act on in ways the keys cannot show, quoted or not.
bool has_refused_character(std::string_view command) {
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (std::string_view("()<>{}`").find(c) != std::string_view::npos) return true;
    if (c == '$' && i + 1 < command.size() &&
        is_refused_after_dollar(text::decode_code_point(command, i + 1).value)) {
      return true;
    }
  }
  return false;
}

bool is_separator_before_word(char32_t c) {
  return text::is_whitespace(c) || c == ';' || c == '&' || c == '|';
}

// A `#` that starts a word comments out the rest of the line, quotes and line feeds in it
// included, and `$'...'` / `$"..."` decode escapes the splitter does not: either way the shell
// would run text the segments do not show.
bool hides_commands_from_splitter(std::string_view command) {
  bool in_single = false;
  bool in_double = false;
  bool at_word_start = true;
  for (std::size_t i = 0; i < command.size();) {
    const text::DecodedCodePoint cp = text::decode_code_point(command, i);
    const char32_t c = cp.value;
    std::size_t next = i + cp.length;
    bool word_start_after = false;
    if (c == '\\' && !in_single) {
      if (next < command.size()) {
        // An escaped line feed is a line continuation and vanishes, leaving the word start as it was.
        const bool continuation = command[next] == '\n' && !in_double;
        word_start_after = continuation && at_word_start;
        next += text::decode_code_point(command, next).length;
      }
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
    } else if (!in_single && !in_double) {
      if (c == '#' && at_word_start) return true;
      if (c == '$' && next < command.size() && (command[next] == '\'' || command[next] == '"')) return true;
      word_start_after = is_separator_before_word(c);
    }
    at_word_start = word_start_after;
    i = next;
  }
  return false;
}

bool is_assignment(std::string_view word) {
  return word.find('=') != std::string_view::npos && !starts_with(word, '-');
}

bool is_sudo_option_with_value(std::string_view word) {
  static constexpr std::string_view kOptions[] = {"-u", "-g", "-C", "-D", "-p", "-r", "-t"};
  return std::ranges::find(kOptions, word) != std::end(kOptions);
}

bool is_sub_command(std::string_view word) {
  if (word.empty() || word.size() > 20) return false;
  if (word.front() == '-' || word.front() == '\'' || word.front() == '"') return false;
  if (word.find_first_of("/\\.=") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < word.size();) {
    const text::DecodedCodePoint cp = text::decode_code_point(word, i);
    const char32_t c = cp.value;
    if (!(c == '-' || c == ':' || c == '_' || (cp.valid && is_letter_or_digit(c)))) return false;
    i += cp.length;
  }
  return true;
}

std::vector<std::string_view> path_components(std::string_view word) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= word.size()) {
    std::size_t end = word.find('/', start);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view component = word.substr(start, end - start);
    const bool leading = start == 0;
    if (!component.empty() && (component != "." || leading)) components.push_back(component);
    start = end + 1;
  }
  return components;
}

std::string_view program_name(std::string_view word) {
  const std::vector<std::string_view> components = path_components(word);
  if (components.empty()) return word;
  const std::string_view last = components.back();
  return last == "." || last == ".." ? word : last;
}

std::string joined(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The key of one trimmed, non-empty segment; no value when it names no program.
std::optional<std::string> segment_key(std::string_view segment) {
  const std::vector<std::string_view> words = text::split_whitespace(segment);
  std::size_t at = 0;
  while (at < words.size() && is_assignment(words[at])) ++at;
  if (at == words.size()) return std::nullopt;
  // Variables set for the program (LD_PRELOAD, PATH, GIT_DIR ...) change what it does.
  bool hidden = at > 0;
  std::string prefix;
  if (words[at] == "sudo") {
    prefix = "sudo ";
    ++at;
    while (at < words.size() && starts_with(words[at], '-')) at += is_sudo_option_with_value(words[at]) ? 2 : 1;
    if (at >= words.size()) return std::nullopt;
    // sudo itself reads NAME=value words as the program's environment.
    hidden = hidden || words[at].find('=') != std::string_view::npos;
  }
  const std::size_t program = at;
  std::size_t sub = program + 1;
  bool option_before_sub = false;
  for (; sub < words.size() && !is_sub_command(words[sub]); ++sub) option_before_sub |= starts_with(words[sub], '-');
  // An option before the sub-command (git -c core.fsmonitor=x status) can change what the
  // sub-command runs, so the plain key would claim too much.
  if (sub < words.size() && option_before_sub) hidden = true;
  if (hidden) return joined(words);
  std::string key = prefix + std::string(program_name(words[program]));
  if (sub < words.size()) {
    key += ' ';
    key += words[sub];
  }
  return key;
}

}  // namespace

std::vector<std::string_view> split_shell_segments(std::string_view command) {
  std::vector<std::string_view> segments;
  bool in_single = false;
  bool in_double = false;
  std::size_t start = 0;
  std::size_t i = 0;
  // Operators are ASCII and never occur inside a multi-byte sequence, so bytes suffice here.
  const auto cut = [&](std::size_t operator_length) {
    segments.push_back(command.substr(start, i - start));
    i += operator_length;
    start = i;
  };
  while (i < command.size()) {
    const char c = command[i];
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if (c == '\\' && !in_single) {
      i += i + 1 < command.size() ? 2 : 1;
    } else if (c == '\'' && !in_double) {
      in_single = !in_single;
      ++i;
    } else if (c == '"' && !in_single) {
      in_double = !in_double;
      ++i;
    } else if (in_single || in_double) {
      ++i;
    } else if ((c == '&' || c == '|') && next == c) {
      cut(2);
    } else if (c == ';' || c == '\n' || c == '|' || c == '&') {
      cut(1);
    } else {
      ++i;
    }
  }
  if (start < command.size()) segments.push_back(command.substr(start));
  return segments;
}

std::optional<std::vector<std::string>> analyze_shell_command(std::string_view command) {
  if (has_refused_character(command) || hides_commands_from_splitter(command)) return std::nullopt;
  std::vector<std::string> keys;
  for (std::string_view raw : split_shell_segments(command)) {
    const std::string_view segment = text::trim(raw);
    if (segment.empty()) continue;
    std::optional<std::string> key = segment_key(segment);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

}  // namespace zarn::tools
