#include "core/custom_command/custom_command.hpp"

#include <array>
#include <cstdint>

#include "platform/text/whitespace.hpp"

namespace zarn::core::custom_command {
namespace {

constexpr std::int32_t kNoMarker = -1;

// Where each byte of a text being expanded came from: the body or the arguments, and the body's
// shell marker it stands in, if any.
struct Origin {
  std::int32_t marker = kNoMarker;
  bool from_arguments = false;
};

struct TracedText {
  std::string text;
  std::vector<Origin> origins;
};

// The body's own markers, as the shell step finds them: "!`" up to the next backtick.
TracedText trace_body(std::string_view body) {
  TracedText traced{std::string(body), std::vector<Origin>(body.size())};
  std::int32_t marker = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = body.find("!`", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = body.find('`', open + 2);
    if (close == std::string_view::npos) break;
    for (std::size_t i = open; i <= close; ++i) traced.origins[i].marker = marker;
    ++marker;
    at = close + 1;
  }
  return traced;
}

// Every non-overlapping occurrence, left to right, as text without replacing again inside the
// inserted value.
void replace_all(TracedText& traced, std::string_view pattern, std::string_view value) {
  if (traced.text.find(pattern) == std::string::npos) return;
  TracedText out;
  out.text.reserve(traced.text.size());
  out.origins.reserve(traced.text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = traced.text.find(pattern, at);
    const std::size_t stop = found == std::string::npos ? traced.text.size() : found;
    out.text.append(traced.text, at, stop - at);
    out.origins.insert(out.origins.end(), traced.origins.begin() + static_cast<std::ptrdiff_t>(at),
                       traced.origins.begin() + static_cast<std::ptrdiff_t>(stop));
    if (found == std::string::npos) break;
    out.text += value;
    out.origins.insert(out.origins.end(), value.size(), Origin{traced.origins[found].marker, true});
    at = found + pattern.size();
  }
  traced = std::move(out);
}

TracedText expand_traced(std::string_view body, std::string_view arguments) {
  TracedText traced = trace_body(body);
  const std::vector<std::string_view> words = platform::text::split_whitespace(arguments);
  replace_all(traced, "$ARGUMENTS", arguments);
  for (std::size_t n = 9; n >= 1; --n) {
    const std::array<char, 2> pattern = {'$', static_cast<char>('0' + n)};
    replace_all(traced, std::string_view(pattern.data(), pattern.size()), n <= words.size() ? words[n - 1] : "");
  }
  return traced;
}

// How sh reads the next byte of a command, as far as quoting an inserted text needs to know.
enum class Quoting { Plain, PlainEscape, Single, Double, DoubleEscape, Comment };

void append_single_quoted_body(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
}

// `text` inserted so that sh takes it as one literal piece of the word it stands in.
void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  switch (quoting) {
    case Quoting::PlainEscape:
    case Quoting::DoubleEscape:
      // The pending backslash would take the quote; a backslash-newline pair is removed by sh.
      out += '\n';
      break;
    default: break;
  }
  switch (quoting) {
    case Quoting::Plain:
    case Quoting::PlainEscape:
      out += '\'';
      append_single_quoted_body(out, text);
      out += '\'';
      break;
    case Quoting::Single: append_single_quoted_body(out, text); break;
    case Quoting::Double:
    case Quoting::DoubleEscape:
      out += "\"'";
      append_single_quoted_body(out, text);
      out += "'\"";
      break;
    case Quoting::Comment:
      // Nothing in a comment runs unless a line break ends it.
      for (const char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
      break;
  }
}

bool starts_word(char previous) {
  return previous == '\0' || previous == ' ' || previous == '\t' || previous == '\n' || previous == ';' ||
         previous == '&' || previous == '|' || previous == '(' || previous == ')' || previous == '<' ||
         previous == '>';
}

// Follows one byte of the command the file wrote. Command substitutions open a fresh context.
void step(std::vector<Quoting>& stack, char c, char previous, bool dollar_before) {
  Quoting& state = stack.back();
  switch (state) {
    case Quoting::Plain:
      if (c == '\\') {
        state = Quoting::PlainEscape;
      } else if (c == '\'') {
        state = Quoting::Single;
      } else if (c == '"') {
        state = Quoting::Double;
      } else if (c == '#' && starts_word(previous)) {
        state = Quoting::Comment;
      } else if (c == '(' && dollar_before) {
        stack.push_back(Quoting::Plain);
      } else if (c == ')' && stack.size() > 1) {
        stack.pop_back();
      }
      break;
    case Quoting::PlainEscape: state = Quoting::Plain; break;
    case Quoting::Single:
      if (c == '\'') state = Quoting::Plain;
      break;
    case Quoting::Double:
      if (c == '\\') {
        state = Quoting::DoubleEscape;
      } else if (c == '"') {
        state = Quoting::Plain;
      } else if (c == '(' && dollar_before) {
        stack.push_back(Quoting::Plain);
      }
      break;
    case Quoting::DoubleEscape: state = Quoting::Double; break;
    case Quoting::Comment:
      if (c == '\n') state = Quoting::Plain;
      break;
  }
}

// The text with argument runs inside the body's markers quoted, and where the markers now stand.
ResolvedCommandInput render(const TracedText& traced, std::size_t offset) {
  ResolvedCommandInput out;
  out.text.reserve(traced.text.size() + 16);
  const std::size_t size = traced.text.size();
  std::size_t i = 0;
  while (i < size) {
    const std::int32_t marker = traced.origins[i].marker;
    if (marker == kNoMarker) {
      out.text += traced.text[i++];
      continue;
    }
    const std::size_t begin = out.text.size();
    // The body's "!`" opens the marker and its "`" closes it; neither ever came from arguments.
    out.text += "!`";
    i += 2;
    std::vector<Quoting> stack = {Quoting::Plain};
    char previous = '\0';
    bool dollar = false;
    while (i < size && traced.origins[i].marker == marker) {
      const bool last = i + 1 == size || traced.origins[i + 1].marker != marker;
      if (last && !traced.origins[i].from_arguments) break;
      if (traced.origins[i].from_arguments) {
        std::size_t run = i;
        while (run < size && traced.origins[run].marker == marker && traced.origins[run].from_arguments) ++run;
        append_quoted(out.text, std::string_view(traced.text).substr(i, run - i), stack.back());
        previous = '\'';
        dollar = false;
        i = run;
        continue;
      }
      const char c = traced.text[i++];
      step(stack, c, previous, dollar);
      out.text += c;
      dollar = c == '$' && stack.back() != Quoting::Single && stack.back() != Quoting::Comment;
      previous = c;
    }
    out.text += '`';
    ++i;
    out.shell_markers.push_back({offset + begin, offset + out.text.size()});
  }
  return out;
}

}  // namespace

std::vector<const CustomCommand*> list_custom_commands(const CustomCommandMap& commands) {
  std::vector<const CustomCommand*> listed;
  listed.reserve(commands.size());
  for (const auto& [name, command] : commands) listed.push_back(&command);
  return listed;
}

const CustomCommand* find_custom_command(const CustomCommandMap& commands, std::string_view name) {
  const auto found = commands.find(name);
  return found == commands.end() ? nullptr : &found->second;
}

std::string expand_custom_command(std::string_view body, std::string_view arguments) {
  return expand_traced(body, arguments).text;
}

ResolvedCommandInput resolve_custom_command_input(std::string_view body, std::string_view input) {
  const std::string_view trimmed = platform::text::trim(input);
  std::string prefix;
  std::string_view arguments = trimmed;
  for (const std::string_view word : platform::text::split_whitespace(trimmed)) {
    if (!word.starts_with('@')) break;
    if (!prefix.empty()) prefix += ' ';
    prefix += word;
    arguments = platform::text::trim_start(trimmed.substr(static_cast<std::size_t>(word.data() + word.size() - trimmed.data())));
  }
  if (!prefix.empty()) prefix += ' ';
  ResolvedCommandInput resolved = render(expand_traced(body, arguments), prefix.size());
  resolved.text.insert(0, prefix);
  return resolved;
}

}  // namespace zarn::core::custom_command
