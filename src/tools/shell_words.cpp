/*
 * Turns a command line into the programs it would run, with wrappers such as sudo, env or xargs
 * peeled off and scripts given to `sh -c` opened up. runnable_commands hands the line to collect,
 * which cuts it into segments, splits each into unquoted words, drops the wrappers and calls
 * itself on a script it finds. loose_command_words takes a coarser path: it splits at operators
 * and substitutions too and returns the words without deciding which ones are programs. Both paths
 * share split_words, so quoting is removed by the same rules.
 */
#include "tools/shell_words.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>

#include "platform/text/whitespace.hpp"
#include "tools/shell_analysis.hpp"

namespace zarn::tools {
namespace {

namespace text = platform::text;

// Scripts inside scripts are unwrapped this deep; a deeper one is still matched as written.
constexpr int kMaxScriptDepth = 8;

// ASCII blanks only: a no-break space stays inside a word here, unlike in the key analysis, which
// splits at Unicode white space.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The -1 for a non-digit is what ends the digit loop of the \x escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body of $'...' from `at` (just past the opening quote); returns the offset past the close.
std::size_t decode_ansi_c(std::string_view in, std::size_t at, std::string& out) {
  while (at < in.size() && in[at] != '\'') {
    // A backslash that is the last byte has nothing to escape and is copied as it is.
    if (in[at] != '\\' || at + 1 >= in.size()) {
      out += in[at++];
      continue;
    }
    const char e = in[at + 1];
    at += 2;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'e':
      case 'E': out += '\x1b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        int value = 0;
        int digits = 0;
        // At most two digits are read, so \x414 gives 'A' (4 * 16 + 1 = 65) followed by a literal
        // 4.
        for (; digits < 2 && at < in.size() && hex_value(in[at]) >= 0; ++digits) value = value * 16 + hex_value(in[at++]);
        if (digits == 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(value);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          // Up to three octal digits counting the first: \101 is 65, 'A'. Three digits can reach
          // 511, hence the mask to one byte below.
          for (int digits = 1; digits < 3 && at < in.size() && in[at] >= '0' && in[at] <= '7'; ++digits) {
            value = value * 8 + (in[at++] - '0');
          }
          out += static_cast<char>(value & 0xFF);
        } else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
          out += e;
        } else {
          // An unknown escape keeps its backslash, so \q stays two characters.
          out += '\\';
          out += e;
        }
    }
  }
  // Without a closing quote the body runs to the end, and there is nothing to step over.
  return at < in.size() ? at + 1 : at;
}

// Splits like the shell at unquoted blanks and, when `cut_at_operators`, at ; & | ( ) < > { }
// and backquotes too. Quoting is removed; a word made only of quotes stays, empty.
std::vector<std::string> split_words(std::string_view in, bool cut_at_operators) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that '' still produces a word; dropping it would shift the
  // arguments after it.
  bool in_word = false;
  const auto end_word = [&] {
    if (in_word) words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    const char next = i + 1 < in.size() ? in[i + 1] : '\0';
    if (is_blank(c) || (cut_at_operators && std::string_view(";&|()<>{}`").find(c) != std::string_view::npos)) {
      end_word();
      ++i;
    } else if (c == '\\') {
      if (next == '\n') {
        // in_word is left alone, so the text on both sides of the continuation joins into one
        // word.
        i += 2;  // a line continuation vanishes
      } else {
        in_word = true;
        if (i + 1 < in.size()) word += next;
        i += 2;
      }
    } else if (c == '\'') {
      in_word = true;
      // Nothing is escaped inside single quotes, so the next quote closes them. An unclosed one
      // takes the rest of the input, and i then lands past the end, which stops the loop.
      const std::size_t close = in.find('\'', i + 1);
      const std::size_t stop = close == std::string_view::npos ? in.size() : close;
      word.append(in.substr(i + 1, stop - i - 1));
      i = stop + 1;
    } else if (c == '$' && next == '\'') {
      in_word = true;
      i = decode_ansi_c(in, i + 2, word);
    } else if (c == '"' || (c == '$' && next == '"')) {
      in_word = true;
      i += c == '$' ? 2 : 1;
      while (i < in.size() && in[i] != '"') {
        // Inside double quotes a backslash escapes just these five characters; before others it
        // stays in the word. An escaped line feed vanishes altogether.
        if (in[i] == '\\' && i + 1 < in.size() && std::string_view("$`\"\\\n").find(in[i + 1]) != std::string_view::npos) {
          if (in[i + 1] != '\n') word += in[i + 1];
          i += 2;
        } else {
          word += in[i++];
        }
      }
      ++i;
    } else if (cut_at_operators && c == '$' && next == '(') {
      // The dollar sign is dropped with the parenthesis; otherwise $(ls) would give a stray "$"
      // word before ls.
      end_word();
      i += 2;
    } else {
      in_word = true;
      word += c;
      ++i;
    }
  }
  end_word();
  return words;
}

// A word ending in '/' is returned whole, so the result is empty only for an empty word.
std::string_view base_name(std::string_view word) {
  const std::size_t slash = word.find_last_of('/');
  if (slash == std::string_view::npos || slash + 1 == word.size()) return word;
  return word.substr(slash + 1);
}

// Stricter than a search for '=': the part before it must be a valid variable name, with one '+'
// allowed for appending. A=1 and A+=1 pass; 1A=x, =x and --opt=x do not.
bool is_assignment(std::string_view word) {
  const std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return false;
  std::string_view name = word.substr(0, equals);
  if (name.ends_with('+')) name.remove_suffix(1);
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  return std::ranges::all_of(name, [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// A lone "-" is an ordinary word here, so skip_options stops at it.
bool is_option(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

bool one_of(std::string_view word, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, word) != names.end();
}

// Walks the words after a wrapper's name. Options listed in `with_value` take the next word;
// long options written with "=" and short ones with the value attached take none.
class WordCursor {
 public:
  WordCursor(std::vector<std::string>& words, std::size_t at) : words_(words), at_(at) {}

  bool done() const { return at_ >= words_.size(); }
  const std::string& word() const { return words_[at_]; }
  std::size_t at() const { return at_; }
  // Clamped to the size, so an option whose value is absent leaves the cursor done instead of
  // beyond the end.
  void step(std::size_t n = 1) { at_ = std::min(words_.size(), at_ + n); }

  void skip_options(std::initializer_list<std::string_view> with_value) {
    while (!done() && is_option(word())) {
      if (word() == "--") {
        step();
        return;
      }
      step(one_of(word(), with_value) ? 2 : 1);
    }
  }

 private:
  // The vector is shared with the caller and may grow or shrink while the cursor is in use. An
  // index survives that, where an iterator would not. word() needs done() to be false.
  std::vector<std::string>& words_;
  std::size_t at_;
};

// `env` options, assignments and the -S string, which env splits into more words itself.
void skip_env(std::vector<std::string>& words, WordCursor& cursor) {
  while (!cursor.done()) {
    // A copy, because the erase and insert below would invalidate a reference into the vector.
    const std::string word = cursor.word();
    if (word == "--") {
      cursor.step();
      return;
    }
    std::optional<std::string> split;
    if (word == "-S" || word == "--split-string") {
      if (cursor.at() + 1 < words.size()) split = words[cursor.at() + 1];
      // Removes the option and its string together; the min covers an -S that is the last word.
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(cursor.at()),
                  words.begin() + static_cast<std::ptrdiff_t>(std::min(words.size(), cursor.at() + 2)));
    } else if (word.starts_with("-S") || word.starts_with("--split-string=")) {
      // Finds the S of "-Sls" or, as the long name has no capital S, the '=' of
      // "--split-string=ls", and takes what follows.
      split = word.substr(word.find_first_of("S=") + 1);
      words.erase(words.begin() + static_cast<std::ptrdiff_t>(cursor.at()));
    }
    if (split) {
      std::vector<std::string> more = split_words(*split, false);
      // The new words go in at the cursor, which does not move, so the loop examines them too: env
      // -S "A=1 ls" becomes A=1 and ls, and the cursor then passes the assignment and stops at ls.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(cursor.at()), more.begin(), more.end());
      continue;
    }
    if (is_option(word)) {
      cursor.step(one_of(word, {"-u", "--unset", "-C", "--chdir"}) ? 2 : 1);
    } else if (is_assignment(word)) {
      cursor.step();
    } else {
      return;
    }
  }
}

// Drops what runs the program without being it; returns the index of the program word, or the
// size when none is left.
std::size_t peel_wrappers(std::vector<std::string>& words) {
  WordCursor cursor(words, 0);
  for (std::size_t rounds = 0; rounds <= words.size(); ++rounds) {
    while (!cursor.done() && is_assignment(cursor.word())) cursor.step();
    if (cursor.done()) break;
    // This views a string inside words, so it must not be read again in a round once skip_env has
    // changed the vector.
    const std::string_view name = base_name(cursor.word());
    if (name == "command" || name == "builtin" || name == "nohup") {
      cursor.step();
      cursor.skip_options({});
    } else if (name == "exec") {
      cursor.step();
      cursor.skip_options({"-a"});
    } else if (name == "env") {
      cursor.step();
      skip_env(words, cursor);
    } else if (name == "sudo") {
      cursor.step();
      cursor.skip_options({"-u", "-g", "-C", "-D", "-p", "-r", "-t", "-U", "-h", "-R", "-T", "--user", "--group",
                           "--chdir", "--prompt", "--role", "--type", "--other-user", "--host", "--chroot",
                           "--command-timeout"});
    } else if (name == "nice") {
      cursor.step();
      cursor.skip_options({"-n", "--adjustment"});
    } else if (name == "time") {
      cursor.step();
      cursor.skip_options({"-f", "--format", "-o", "--output"});
    } else if (name == "timeout") {
      cursor.step();
      cursor.skip_options({"-s", "--signal", "-k", "--kill-after"});
      cursor.step();  // the duration
    } else if (name == "xargs") {
      cursor.step();
      cursor.skip_options({"-a", "--arg-file", "-d", "--delimiter", "-E", "-I", "-L", "-n", "--max-args", "-P",
                           "--max-procs", "-s", "--max-chars", "--process-slot-var"});
      if (cursor.done()) {
        // The cursor stood at the old size, so it now points at the added word: "xargs -n 1"
        // returns index 3, that of echo.
        words.emplace_back("echo");  // what xargs runs when given no command
      }
    } else {
      break;
    }
  }
  return cursor.at();
}

// The script of `sh -c SCRIPT`, when the words (program first) are such a call.
std::optional<std::string> shell_script(const std::vector<std::string>& words) {
  // Needs at least one word, with the path already cut from the first, as collect does.
  if (!one_of(words[0], {"sh", "bash", "dash", "zsh"})) return std::nullopt;
  bool has_c = false;
  std::size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--" || word == "-") {
      ++i;
      break;
    }
    if (word.size() < 2 || (word.front() != '-' && word.front() != '+')) break;
    if (word.starts_with("--")) {
      if (one_of(word, {"--rcfile", "--init-file"})) ++i;
      continue;
    }
    // Short flags may be clustered: in bash -eo pipefail -c ls, the o takes pipefail as its value,
    // -c is noted, and ls at index 4 is the script. The script is the first word after the
    // options, which need not directly follow -c.
    if (word.find('c') != std::string::npos) has_c = true;
    if (word.find('o') != std::string::npos || word.find('O') != std::string::npos) ++i;
  }
  // Without a c flag that word would name a script file, not hold the script itself.
  if (!has_c || i >= words.size()) return std::nullopt;
  return words[i];
}

// A shell call is listed before the commands of its script: sh -c 'ls; rm x' gives sh, ls, rm. The
// depth starts at 0 and bounds the recursion on nested scripts.
void collect(std::string_view command, int depth, std::vector<RunnableCommand>& out) {
  for (std::string_view raw : split_shell_segments(command)) {
    const std::string_view segment = text::trim(raw);
    if (segment.empty()) continue;
    std::vector<std::string> words = shell_words(segment);
    const std::size_t program = peel_wrappers(words);
    // Nothing is left to run, as with a segment made only of assignments.
    if (program >= words.size()) continue;
    RunnableCommand run;
    run.words.assign(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(program)),
                     std::make_move_iterator(words.end()));
    run.words[0] = std::string(base_name(run.words[0]));
    // Must come before run is moved into the list, as it reads the words.
    std::optional<std::string> script = shell_script(run.words);
    out.push_back(std::move(run));
    if (script && depth < kMaxScriptDepth) collect(*script, depth + 1, out);
  }
}

}  // namespace

// Words are joined without quoting them again, so one word holding a space reads the same as two.
std::string RunnableCommand::text() const {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Meant for a single segment: operators do not cut here and stay in the words.
std::vector<std::string> shell_words(std::string_view segment) { return split_words(segment, false); }

std::vector<RunnableCommand> runnable_commands(std::string_view command) {
  std::vector<RunnableCommand> out;
  collect(command, 0, out);
  return out;
}

// Substitutions are cut open, so echo $(rm x) gives echo, rm and x. An assignment adds two
// entries, the base name of its value and that of the whole word: A=git gives git and A=git.
std::vector<std::string> loose_command_words(std::string_view command) {
  std::vector<std::string> out;
  for (std::string& word : split_words(command, true)) {
    if (is_assignment(word)) out.emplace_back(base_name(word.substr(word.find('=') + 1)));
    out.emplace_back(base_name(word));
  }
  return out;
}

}  // namespace zarn::tools
