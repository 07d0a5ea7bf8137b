/*
 * Decides whether a permission rule applies to a tool call. read_call_facts decodes the arguments
 * through the tool's schema and derives what matching needs: simple commands for a shell call, a
 * host for a fetch, a lexical and a real form for a path. rule_matches then tests one rule against
 * those facts, so a caller can read a call once and try many rules on it. The for_allow flag makes
 * allow rules the strict side: they need every simple command or both path forms to match, while
 * deny and ask rules need just one. The overloads taking JSON text parse it and join the same
 * path.
 */
#include "core/agent/permission.hpp"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/json/json.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tools/arguments.hpp"
#include "tools/builtin/argument_schema.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tools/builtin/fetch_url.hpp"
#include "tools/protected_paths.hpp"
#include "tools/shell_analysis.hpp"
#include "tools/tool_set.hpp"
#include "tools/workspace_path.hpp"

namespace zarn::core::agent {
namespace {

namespace text = platform::text;
using nlohmann::json;
using tools::ArgValue;

// Pairs a tool's schema with the position of the argument its rules key on, so the decoded values
// can be indexed directly. The schema is borrowed, not owned.
struct ToolSchema {
  const tools::builtin::ArgumentSchema* arguments;
  std::size_t field;  // index into arguments->fields
};

std::optional<ToolSchema> schema_of(std::string_view tool_name, const tools::builtin::ToolFacts* facts) {
  // The tools whose calls the rules and guards read, each with the argument they key on.
  if (facts == nullptr || facts->guarded_field.empty()) return std::nullopt;
  const tools::builtin::ArgumentSchema* arguments = tools::builtin::argument_schema(tool_name);
  if (arguments == nullptr) return std::nullopt;
  const auto field = std::ranges::find(arguments->fields, facts->guarded_field, &tools::ArgField::name);
  // A guarded field that the schema does not list gives no schema, so the index returned below is
  // in range for arguments->fields.
  if (field == arguments->fields.end()) return std::nullopt;
  return ToolSchema{arguments, static_cast<std::size_t>(field - arguments->fields.begin())};
}

std::optional<ToolSchema> schema_of(std::string_view tool_name) {
  return schema_of(tool_name, tools::builtin::builtin_tool_facts(tool_name));
}

CallArgument unreadable() { return {CallArgument::State::Unreadable, {}}; }

// The argument exactly as the tool's own decoder would hand it over.
CallArgument read_argument(const ToolSchema& schema, const json* arguments) {
  // Null stands for text that did not parse as JSON. It must stay distinct from Absent, because an
  // unreadable argument satisfies deny and ask patterns and an absent one satisfies none.
  if (arguments == nullptr) return unreadable();
  auto values = tools::builtin::decode_with_schema(*arguments, *schema.arguments);
  if (!values) return unreadable();
  // Relies on the decoder returning one value per schema field, in schema order.
  ArgValue& value = (*values)[schema.field];
  if (auto* found = std::get_if<std::string>(&value)) return {CallArgument::State::Found, std::move(*found)};
  // The arguments decoded but this one holds no string, as when grep is given a null path. The
  // default state is Absent.
  return {};
}

CallArgument read_argument(const ToolSchema& schema, std::string_view arguments_json) {
  const auto parsed = platform::json::parse_json(arguments_json);
  return read_argument(schema, parsed ? &*parsed : nullptr);
}

// Gives the lexical path and the glob code a single separator to deal with.
std::string slashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

// Keeps empty segments: "a//b" gives "a", "" and "b", and empty text gives one empty segment, so
// the result is never empty. The views point into the argument, which must outlive them.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      segments.push_back(text.substr(start));
      return segments;
    }
    segments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool has_line_break(std::string_view text, std::size_t from, std::size_t to) {
  return text.substr(from, to - from).find('\n') != std::string_view::npos;
}

// Anchored match of literal pieces joined by stars; a star never crosses a line break when
// `stars_stop_at_line_break`. Leftmost placement of each middle piece is always a best choice,
// so this is linear apart from the substring searches.
bool match_pieces(std::span<const std::string> pieces, std::string_view text, bool stars_stop_at_line_break) {
  // Without a star there is one piece and the match is plain equality. The list must hold at least
  // one piece.
  if (pieces.size() == 1) return text == pieces.front();
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // Most simple commands fail on their first byte; checking it first spares a call per command.
  if (!first.empty() && (text.empty() || text.front() != first.front())) return false;
  // The length test keeps the first and last piece from sharing characters: "a*a" needs two
  // characters, so "a" fails although it both starts and ends with "a".
  if (text.size() < first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last)) return false;
  const std::size_t end = text.size() - last.size();
  std::size_t at = first.size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t found = text.find(pieces[i], at);
    // A middle piece may not run into the part reserved for the last one. For "a*b*c" on
    // "axxbyyc", end is 6 and the search starts at 1; "b" is found at 3, which leaves "yy" for the
    // second star.
    if (found == std::string_view::npos || found + pieces[i].size() > end) return false;
    // Failing at once is sound: a later placement of this piece would stretch the star over the
    // same line break.
    if (stars_stop_at_line_break && has_line_break(text, at, found)) return false;
    at = found + pieces[i].size();
  }
  return !(stars_stop_at_line_break && has_line_break(text, at, end));
}

// Yields one piece more than there are stars, with empty pieces for stars at an edge or side by
// side: "*" gives two empty pieces.
std::vector<std::string> split_at_stars(std::string_view segment) {
  std::vector<std::string> pieces(1);
  for (char c : segment) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

bool segment_matches(std::string_view pattern, std::string_view segment) {
  if (pattern.find('*') == std::string_view::npos) return pattern == segment;
  // Stars may cross a line break here, since a line break can be part of a file name.
  return match_pieces(split_at_stars(pattern), segment, false);
}

// A shell wildcard compiled once and tested against many simple commands.
class Wildcard {
 public:
  explicit Wildcard(std::string_view raw_pattern);
  bool matches(std::string_view raw_text) const { return matches_trimmed(text::trim(raw_text)); }
  // Expects a subject without surrounding blanks, which spares a second trim for commands already
  // trimmed.
  bool matches_trimmed(std::string_view subject) const;

 private:
  bool empty_ = false;
  // When false the wildcard matches nothing, not even empty text.
  bool valid_ = true;
  std::vector<std::string> pieces_;  // literal text between stars, when no expression is needed
  bool optional_tail_ = false;       // "npm run *" also matches "npm run"
  std::unique_ptr<RE2> regex_;       // when the pattern holds a backslash escape of its own
};

// Builds the literal pieces and an equivalent expression side by side, because a backslash that
// needs the expression may appear only late in the pattern. One of the two is then dropped.
Wildcard::Wildcard(std::string_view raw_pattern) {
  const std::string_view pattern = text::trim(raw_pattern);
  if (pattern.empty()) {
    empty_ = true;
    return;
  }
  if (!text::is_valid_utf8(pattern)) {
    valid_ = false;  // the expression would not compile
    return;
  }
  // Pieces for the common pattern; the expression as well, for a pattern whose own backslash
  // escapes (such as \d) only an expression can honour.
  std::string expression;
  pieces_.emplace_back();
  bool needs_regex = false;
  std::size_t stars = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    // An escaped backslash or star is literal text for both forms, so it neither counts as a star
    // nor calls for the expression.
    if (c == '\\' && (next == '\\' || next == '*')) {
      pieces_.back() += next;
      expression += next == '\\' ? "\\\\" : "\\*";
      ++i;
    } else if (c == '*') {
      ++stars;
      pieces_.emplace_back();
      expression += ".*";
    } else {
      needs_regex = needs_regex || c == '\\';
      pieces_.back() += c;
      // The backslash itself is not in this list, so it reaches the expression raw. That makes x\d
      // match "x7". In a\.b the dot gains its own backslash, giving a\\.b: a literal backslash,
      // then any one character, so "a\xb" matches and "a.b" does not.
      if (std::string_view("\"'$()+.?[]^{|}").find(c) != std::string_view::npos) expression += '\\';
      expression += c;
    }
  }
  if (!needs_regex) {
    // Holds only for a single star at the very end after a space. "git * --force" has a non-empty
    // last piece and so keeps its tail mandatory.
    optional_tail_ = stars == 1 && pieces_.back().empty() && pieces_.front().ends_with(' ');
    return;
  }
  pieces_.clear();
  // The expression form of the same optional tail: the three characters " .*" are replaced, so
  // that "x\d *" becomes x\d( .*)? and also matches "x7" alone.
  if (stars == 1 && expression.size() > 2 && expression.ends_with(" .*")) {
    expression.resize(expression.size() - 3);
    expression += "( .*)?";
  }
  RE2::Options options;
  options.set_log_errors(false);
  // The anchors turn the partial match used later into a match of the whole subject. In RE2 a dot
  // does not match a line break by default, which keeps stars to one line as in the piece form.
  regex_ = std::make_unique<RE2>("^" + expression + "$", options);
  // An escape that RE2 rejects leaves a wildcard that matches nothing.
  valid_ = regex_->ok();
}

bool Wildcard::matches_trimmed(std::string_view subject) const {
  if (empty_) return subject.empty();
  if (!valid_) return false;
  if (regex_) return RE2::PartialMatch(subject, *regex_);
  if (optional_tail_) {
    const std::string& head = pieces_.front();
    // Compares with the head minus its final space, "npm run" for "npm run *". The space stays
    // required in the general match below, so "npm running" fails.
    if (subject == std::string_view(head).substr(0, head.size() - 1)) return true;
  }
  return match_pieces(pieces_, subject, true);
}

// The program a shell pattern is about: its first word, "git" of "git push *".
std::string_view pattern_program(std::string_view pattern) {
  const std::string_view trimmed = text::trim(pattern);
  const std::size_t end = trimmed.find_first_of(" \t\n\r\v\f");
  // When no blank is found, end is npos and the entire pattern is returned.
  return trimmed.substr(0, end);
}

// Tests in order of confidence: the simple commands, then the texts of what would be started, and
// last the loose words of a command that could not be analysed. A blank pattern matches no
// command, even a blank one.
bool shell_pattern_matches_facts(const CallFacts& facts, std::string_view pattern, bool for_allow) {
  if (text::trim(pattern).empty()) return false;
  const Wildcard wildcard(pattern);
  const auto matches = [&](const std::string& segment) { return wildcard.matches_trimmed(segment); };
  const bool analysable = facts.shell_keys.has_value();
  // The emptiness test matters because all_of is true for an empty list, which would let an allow
  // rule match a command with no parts.
  if (for_allow) return analysable && !facts.shell_segments.empty() && std::ranges::all_of(facts.shell_segments, matches);
  // A command that cannot be analysed has no reliable parts, so its entire text is tried instead.
  if (analysable ? std::ranges::any_of(facts.shell_segments, matches) : wildcard.matches(facts.command.value)) {
    return true;
  }
  if (std::ranges::any_of(facts.runnable_texts, matches)) return true;
  if (analysable) return false;
  // Only the program word is compared here, and against whole words: "rm *" catches the rm in
  // "echo $(rm x)" but not the firm in "echo $(firm x)". It errs towards matching, and allow rules
  // have already returned.
  const Wildcard program(pattern_program(pattern));
  return std::ranges::any_of(facts.loose_words, [&](const std::string& word) { return program.matches_trimmed(word); });
}

std::vector<std::string> trimmed_segments(std::string_view command) {
  std::vector<std::string> segments;
  for (std::string_view raw : tools::split_shell_segments(command)) {
    const std::string_view segment = text::trim(raw);
    if (!segment.empty()) segments.emplace_back(segment);
  }
  return segments;
}

// Needs a command that was found. The analysis comes first because its failure decides whether the
// loose words are collected.
void fill_shell_facts(CallFacts& facts) {
  const std::string& command = facts.command.value;
  facts.shell_keys = tools::analyze_shell_command(command);
  facts.shell_segments = trimmed_segments(command);
  facts.runnable = tools::runnable_commands(command);
  facts.runnable_texts.reserve(facts.runnable.size());
  for (const tools::RunnableCommand& run : facts.runnable) facts.runnable_texts.push_back(run.text());
  if (!facts.shell_keys) facts.loose_words = tools::loose_command_words(command);
}

bool path_rule_matches(const CallFacts& facts, std::string_view pattern, bool for_allow) {
  if (!facts.path_forms) return false;
  const PathForms& forms = *facts.path_forms;
  const bool lexical = glob_path_matches(pattern, forms.lexical);
  // With no real form the path cannot be confirmed, so an allow rule fails while a deny or ask
  // rule may still match on the text.
  if (!forms.real) return lexical && !for_allow;
  const bool real = glob_path_matches(pattern, *forms.real);
  // An allow rule must hold for both forms, so a link cannot lead it to a place it does not name;
  // for the others one form is enough.
  return for_allow ? lexical && real : lexical || real;
}

}  // namespace

std::string absolute_workspace_root(std::string_view workspace_root) {
  if (!workspace_root.empty() && workspace_root.front() == '/') return std::string(workspace_root);
  // The error_code overload reports failure without throwing; the root is then taken relative to
  // "/".
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) cwd = "/";
  return tools::join_to_root(cwd.native(), workspace_root);
}

bool is_file_tool(std::string_view tool_name) { return tools::builtin::is_file_tool(tool_name); }

bool ToolLookup::file_tool() const { return catalogue != nullptr && catalogue->file_tool; }

bool ToolLookup::needs_approval() const { return tool != nullptr && tool->needs_approval(); }

std::string ToolLookup::label(std::string_view name) const {
  return tool != nullptr ? tool->label() : std::string(name);
}

// The two lookups are independent: a tool may be in the set without a catalogue entry, or the
// reverse. The tool pointer is borrowed from the set, so the set must outlive the result.
ToolLookup look_up_tool(std::string_view tool_name, const tools::ToolSet* tools) {
  return {tools::builtin::builtin_tool_facts(tool_name), tools == nullptr ? nullptr : tools::find_tool(*tools, tool_name)};
}

PathForms tool_path_forms(std::string_view path, std::string_view workspace_root) {
  const std::string root = absolute_workspace_root(workspace_root);
  PathForms forms;
  const std::string lexical_root = slashes(root);
  // The lexical form treats a backslash as a separator. The real form below keeps the path as
  // given, because to a POSIX file system a backslash is an ordinary character.
  const std::string lexical_path = tools::join_to_root(lexical_root, slashes(path));
  forms.lexical = tools::workspace_relative_text(tools::lexical_normalize(lexical_path), tools::lexical_normalize(lexical_root));

  const auto real = tools::resolve_existing_prefix(tools::lexical_normalize(tools::join_to_root(root, path)));
  const auto real_root = tools::resolve_existing_prefix(tools::lexical_normalize(root));
  // Both sides must resolve, since a real path can only be made relative to a real root.
  if (real && real_root) {
    forms.real = tools::workspace_relative_text(*real, *real_root);
    forms.real_absolute = real->native();
  }
  return forms;
}

// Produces the lexical form alone, without touching the file system apart from reading the working
// directory for a relative root.
std::string normalize_tool_path(std::string_view path, std::string_view workspace_root) {
  const std::string root = slashes(absolute_workspace_root(workspace_root));
  return tools::workspace_relative_text(tools::lexical_normalize(tools::join_to_root(root, slashes(path))),
                       tools::lexical_normalize(root));
}

CallFacts read_call_facts(std::string_view tool_name, std::string_view arguments_json,
                          std::string_view workspace_root, const tools::ToolSet* tools) {
  const auto parsed = platform::json::parse_json(arguments_json);
  return read_call_facts(tool_name, parsed ? &*parsed : nullptr, workspace_root, tools);
}

CallFacts read_call_facts(std::string_view tool_name, const json* arguments, std::string_view workspace_root,
                          const tools::ToolSet* tools) {
  CallFacts facts;
  facts.tool_name = std::string(tool_name);
  facts.lookup = look_up_tool(tool_name, tools);
  const std::optional<ToolSchema> schema = schema_of(tool_name, facts.lookup.catalogue);
  // A tool with no guarded argument keeps just its name and lookup, and its arguments are not
  // decoded.
  if (!schema) return facts;
  CallArgument argument = read_argument(*schema, arguments);
  if (tool_name == tools::builtin::kShell) {
    facts.command = std::move(argument);
    if (facts.command.found()) fill_shell_facts(facts);
  } else if (tool_name == tools::builtin::kFetchUrl) {
    if (argument.found()) {
      auto host = tools::builtin::fetch_url_host(argument.value);
      // A URL no fetch could reach is as unreadable as a missing one.
      facts.host = host ? CallArgument{CallArgument::State::Found, std::move(*host)} : unreadable();
    } else {
      // A missing URL counts as unreadable rather than absent, so pattern deny and ask rules match
      // it.
      facts.host = unreadable();
    }
  } else {
    // The remaining guarded tools key on a path. Tests from here on must read facts.path, because
    // argument has been moved from.
    facts.path = std::move(argument);
    if (facts.path.found()) facts.path_forms = tool_path_forms(facts.path.value, workspace_root);
  }
  return facts;
}

bool rule_matches(const CallFacts& facts, const config::PermissionRule& rule, bool for_allow) {
  if (rule.tool != facts.tool_name) return false;
  // A rule without a pattern covers the tool as such, so it applies even when the arguments are
  // unreadable.
  if (!rule.pattern) return true;
  const std::string& pattern = *rule.pattern;
  // Settles the argument's state before the test runs, so the test can rely on a value. Unreadable
  // matches for deny and ask only; absent matches for neither side.
  const auto judge = [&](const CallArgument& argument, auto&& test) {
    if (argument.unreadable()) return !for_allow;
    return argument.found() && test();
  };
  if (facts.lookup.file_tool()) {
    return judge(facts.path, [&] { return path_rule_matches(facts, pattern, for_allow); });
  }
  if (facts.tool_name == tools::builtin::kShell) {
    return judge(facts.command, [&] { return shell_pattern_matches_facts(facts, pattern, for_allow); });
  }
  if (facts.tool_name == tools::builtin::kFetchUrl) {
    return judge(facts.host, [&] { return domain_matches(pattern, facts.host.value); });
  }
  return true;
}

bool rule_matches(std::string_view tool_name, std::string_view arguments_json, const config::PermissionRule& rule,
                  std::string_view workspace_root, bool for_allow) {
  // Comparing the names first avoids decoding the call for a rule about another tool.
  if (rule.tool != tool_name) return false;
  return rule_matches(read_call_facts(tool_name, arguments_json, workspace_root), rule, for_allow);
}

std::optional<std::string> extract_path_arg(std::string_view tool_name, std::string_view arguments_json) {
  const std::optional<ToolSchema> schema = schema_of(tool_name);
  // Having a schema is not enough: shell and fetch_url have one too, but their guarded argument is
  // not a path.
  if (!schema || !(is_file_tool(tool_name) || tool_name == tools::builtin::kGrep || tool_name == tools::builtin::kGlob)) {
    return std::nullopt;
  }
  CallArgument argument = read_argument(*schema, arguments_json);
  if (!argument.found()) return std::nullopt;
  return std::move(argument.value);
}

std::optional<std::string> extract_command_arg(std::string_view arguments_json) {
  // Relies on shell having a catalogue entry and a schema with its guarded field; the optional is
  // dereferenced unchecked.
  CallArgument argument = read_argument(*schema_of(tools::builtin::kShell), arguments_json);
  if (!argument.found()) return std::nullopt;
  return std::move(argument.value);
}

std::optional<std::string> extract_url_host(std::string_view arguments_json) {
  CallArgument argument = read_argument(*schema_of(tools::builtin::kFetchUrl), arguments_json);
  if (!argument.found()) return std::nullopt;
  return tools::builtin::fetch_url_host(argument.value);
}

bool glob_match(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
  // reachable[j]: the pattern segments taken so far can consume exactly the first j path segments.
  std::vector<char> reachable(path.size() + 1, 0);
  reachable[0] = 1;
  std::vector<char> next(path.size() + 1);
  for (std::string_view segment : pattern) {
    std::ranges::fill(next, 0);
    if (segment == "**") {
      const auto first = std::ranges::find(reachable, 1);
      // "**" may take zero or more segments, so every position from the first reachable one onward
      // becomes reachable. If none was, the range is empty and the match stays lost.
      std::fill(next.begin() + (first - reachable.begin()), next.end(), 1);
    } else {
      for (std::size_t j = 0; j < path.size(); ++j) {
        if (reachable[j] && (segment == "*" || segment_matches(segment, path[j]))) next[j + 1] = 1;
      }
    }
    reachable.swap(next);
  }
  return reachable[path.size()] != 0;
}

bool glob_path_matches(std::string_view pattern, std::string_view path) {
  // These copies must live until glob_match returns, because the segments are views into them.
  const std::string pattern_text = slashes(pattern);
  const std::string path_text = slashes(path);
  const std::vector<std::string_view> pattern_segments = split_segments(pattern_text);
  const std::vector<std::string_view> path_segments = split_segments(path_text);
  return glob_match(pattern_segments, path_segments);
}

bool shell_pattern_matches(std::string_view command, std::string_view pattern, bool for_allow) {
  CallFacts facts;
  facts.tool_name = tools::builtin::kShell;
  facts.command = {CallArgument::State::Found, std::string(command)};
  fill_shell_facts(facts);
  return shell_pattern_matches_facts(facts, pattern, for_allow);
}

bool wildcard_matches(std::string_view pattern, std::string_view text) { return Wildcard(pattern).matches(text); }

bool domain_matches(std::string_view pattern, std::string_view host) {
  // An empty pattern has to be refused here: it is a suffix of any host and would otherwise match
  // one ending in a dot, such as "host.".
  if (pattern.empty() || host.empty()) return false;
  const std::string p = text::to_lower(pattern);
  const std::string h = text::to_lower(host);
  // The character before the suffix must be a dot. For "example.com" that is index 3 of
  // "api.example.com", a dot, but index 2 of "badexample.com", a "d". The size test keeps the
  // index from wrapping below zero.
  return h == p || (h.size() > p.size() && h.ends_with(p) && h[h.size() - p.size() - 1] == '.');
}

}  // namespace zarn::core::agent
