#include "tools/shell_analysis.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"

namespace zarn::tools {
namespace {

namespace text = platform::text;

// Nearly every byte of a command is ASCII; the scans below decode only the rest.
text::DecodedCodePoint decode_at(std::string_view bytes, std::size_t offset) {
  const auto byte = static_cast<unsigned char>(bytes[offset]);
  if (byte < 0x80) return {byte, 1, true};
  return text::decode_code_point(bytes, offset);
}

bool is_space(char32_t c) { return c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r') : text::is_whitespace(c); }

// Each scan below steps over the bytes it has no use for with one table look-up per byte.
enum ByteFlag : std::uint8_t {
  kRefusedOrDollar = 1,     // has_refused_character
  kQuotingOrWordStart = 2,  // hides_commands_from_splitter
  kQuotingOrOperator = 4,   // the splitter
  kSpaceOrNonAscii = 8,     // the ends of words
};

constexpr std::array<std::uint8_t, 256> kByteFlags = [] {
  std::array<std::uint8_t, 256> table{};
  const auto mark = [&](std::string_view bytes, ByteFlag flag) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] |= flag;
  };
  constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
  mark("()<>{}`$", kRefusedOrDollar);
  mark("\\'\"#$;&|", kQuotingOrWordStart);
  mark(kAsciiSpace, kQuotingOrWordStart);
  mark("\\'\";&|\n", kQuotingOrOperator);
  mark(kAsciiSpace, kSpaceOrNonAscii);
  for (std::size_t byte = 0x80; byte < table.size(); ++byte) table[byte] |= kQuotingOrWordStart | kSpaceOrNonAscii;
  return table;
}();

// Offset of the first byte at or after `from` that has one of `flags`, or the end.
std::size_t find_flagged(std::string_view bytes, std::size_t from, std::uint8_t flags) {
  while (from < bytes.size() && (kByteFlags[static_cast<unsigned char>(bytes[from])] & flags) == 0) ++from;
  return from;
}

// Alphabetic here is letters, letter numbers and spacing marks; utf8proc has no Other_Alphabetic
// table, and the spacing marks are the bulk of it.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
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
  for (std::size_t i = find_flagged(command, 0, kRefusedOrDollar); i < command.size();
       i = find_flagged(command, i + 1, kRefusedOrDollar)) {
    if (command[i] != '$') return true;
    if (i + 1 < command.size() && is_refused_after_dollar(decode_at(command, i + 1).value)) return true;
  }
  return false;
}

bool is_separator_before_word(char32_t c) { return is_space(c) || c == ';' || c == '&' || c == '|'; }

// A `#` that starts a word comments out the rest of the line, quotes and line feeds in it
// included, and `$'...'` / `$"..."` decode escapes the splitter does not: either way the shell
// would run text the segments do not show.
bool hides_commands_from_splitter(std::string_view command) {
  bool in_single = false;
  bool in_double = false;
  bool at_word_start = true;
  for (std::size_t i = 0; i < command.size();) {
    // Bytes without a flag are plain ASCII that only ends a word start.
    if (const std::size_t plain_end = find_flagged(command, i, kQuotingOrWordStart); plain_end != i) {
      at_word_start = false;
      i = plain_end;
      continue;
    }
    const text::DecodedCodePoint cp = decode_at(command, i);
    const char32_t c = cp.value;
    std::size_t next = i + cp.length;
    bool word_start_after = false;
    if (c == '\\' && !in_single) {
      if (next < command.size()) {
        // An escaped line feed is a line continuation and vanishes, leaving the word start as it was.
        const bool continuation = command[next] == '\n' && !in_double;
        word_start_after = continuation && at_word_start;
        next += decode_at(command, next).length;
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

// The words of a segment as text::split_whitespace cuts them, one at a time, so a segment
// costs no list of its own.
class Words {
 public:
  explicit Words(std::string_view text) : text_(text), at_(skip(0, true)) {}

  // The next word; empty once there is none (words never are).
  std::string_view next() {
    if (at_ >= text_.size()) return {};
    const std::size_t end = skip(at_, false);
    const std::string_view word = text_.substr(at_, end - at_);
    at_ = skip(end, true);
    return word;
  }

 private:
  std::size_t skip(std::size_t from, bool white) const {
    while (from < text_.size()) {
      if (!white && (from = find_flagged(text_, from, kSpaceOrNonAscii)) == text_.size()) break;
      const text::DecodedCodePoint cp = decode_at(text_, from);
      if (is_space(cp.value) != white) break;
      from += cp.length;
    }
    return from;
  }

  std::string_view text_;
  std::size_t at_;
};

bool is_assignment(std::string_view word) {
  return word.find('=') != std::string_view::npos && !starts_with(word, '-');
}

bool is_sudo_option_with_value(std::string_view word) {
  static constexpr std::string_view kOptions[] = {"-u", "-g", "-C", "-D", "-p", "-r", "-t"};
  return std::ranges::find(kOptions, word) != std::end(kOptions);
}

bool is_sub_command(std::string_view word) {
  if (word.empty() || word.size() > 20) return false;
  // The loop below also turns down '/', '\\', '.', '=' and quotes: no path, option value or
  // quoted text is taken for a sub-command.
  if (word.front() == '-') return false;
  for (std::size_t i = 0; i < word.size();) {
    const text::DecodedCodePoint cp = decode_at(word, i);
    const char32_t c = cp.value;
    if (!(c == '-' || c == ':' || c == '_' || (cp.valid && is_letter_or_digit(c)))) return false;
    i += cp.length;
  }
  return true;
}

// The last '/'-separated component that names something: empty and "." components are passed
// over, except a leading "."; empty when none is left.
std::string_view last_path_component(std::string_view word) {
  std::size_t end = word.size();
  for (;;) {
    const std::size_t slash = end == 0 ? std::string_view::npos : word.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = word.substr(start, end - start);
    if (!component.empty() && (component != "." || start == 0)) return component;
    if (slash == std::string_view::npos) return {};
    end = slash;
  }
}

std::string_view program_name(std::string_view word) {
  const std::string_view last = last_path_component(word);
  return last.empty() || last == "." || last == ".." ? word : last;
}

std::string joined_words(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  Words words(segment);
  for (std::string_view word = words.next(); !word.empty(); word = words.next()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// The key of one trimmed, non-empty segment; no value when it names no program.
std::optional<std::string> segment_key(std::string_view segment) {
  Words words(segment);
  std::string_view word = words.next();
  // Variables set for the program (LD_PRELOAD, PATH, GIT_DIR ...) change what it does.
  bool hidden = false;
  for (; !word.empty() && is_assignment(word); word = words.next()) hidden = true;
  if (word.empty()) return std::nullopt;
  std::string_view prefix;
  if (word == "sudo") {
    prefix = "sudo ";
    for (word = words.next(); starts_with(word, '-'); word = words.next()) {
      if (is_sudo_option_with_value(word)) words.next();
    }
    if (word.empty()) return std::nullopt;
    // sudo itself reads NAME=value words as the program's environment.
    hidden = hidden || word.find('=') != std::string_view::npos;
  }
  if (hidden) return joined_words(segment);
  const std::string_view program = word;
  std::string_view sub = words.next();
  bool option_before_sub = false;
  for (; !sub.empty() && !is_sub_command(sub); sub = words.next()) option_before_sub |= starts_with(sub, '-');
  // An option before the sub-command (git -c core.fsmonitor=x status) can change what the
  // sub-command runs, so the plain key would claim too much.
  if (!sub.empty() && option_before_sub) return joined_words(segment);
  const std::string_view name = program_name(program);
  std::string key;
  key.reserve(prefix.size() + name.size() + 1 + sub.size());
  key += prefix;
  key += name;
  if (!sub.empty()) {
    key += ' ';
    key += sub;
  }
  return key;
}

// Calls `on_segment` with each segment split_shell_segments would return, in order; stops and
// returns false as soon as it does.
template <typename OnSegment>
bool for_each_segment(std::string_view command, OnSegment&& on_segment) {
  bool in_single = false;
  bool in_double = false;
  std::size_t start = 0;
  std::size_t i = 0;
  // Operators are ASCII and never occur inside a multi-byte sequence, so bytes suffice here.
  const auto cut = [&](std::size_t operator_length) {
    const bool go_on = on_segment(command.substr(start, i - start));
    i += operator_length;
    start = i;
    return go_on;
  };
  while ((i = find_flagged(command, i, kQuotingOrOperator)) < command.size()) {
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
      if (!cut(2)) return false;
    } else if (c == ';' || c == '\n' || c == '|' || c == '&') {
      if (!cut(1)) return false;
    } else {
      ++i;
    }
  }
  if (start < command.size()) return on_segment(command.substr(start));
  return true;
}

}  // namespace

std::vector<std::string_view> split_shell_segments(std::string_view command) {
  std::vector<std::string_view> segments;
  for_each_segment(command, [&](std::string_view segment) {
    segments.push_back(segment);
    return true;
  });
  return segments;
}

std::optional<std::vector<std::string>> analyze_shell_command(std::string_view command) {
  if (has_refused_character(command) || hides_commands_from_splitter(command)) return std::nullopt;
  std::vector<std::string> keys;
  const bool named_all = for_each_segment(command, [&](std::string_view raw) {
    const std::string_view segment = text::trim(raw);
    if (segment.empty()) return true;
    std::optional<std::string> key = segment_key(segment);
    if (!key) return false;
    keys.push_back(std::move(*key));
    return true;
  });
  if (!named_all || keys.empty()) return std::nullopt;
  return keys;
}

}  // namespace zarn::tools
