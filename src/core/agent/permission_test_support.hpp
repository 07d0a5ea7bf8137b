#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/agent/permission.hpp"

// The pieces of rule matching on their own, for tests and the fuzzer; the engine reads a call's
// facts once (read_call_facts) and matches rules against them (rule_matches).
namespace zarn::core::agent {

// The argument readers; none when absent or unreadable.
std::optional<std::string> extract_path_arg(std::string_view tool_name, std::string_view arguments_json);
std::optional<std::string> extract_command_arg(std::string_view arguments_json);
std::optional<std::string> extract_url_host(std::string_view arguments_json);

// The lexical form of tool_path_forms alone; never empty ("." for the root itself).
std::string normalize_tool_path(std::string_view path, std::string_view workspace_root);

// A deny or ask rule needs one matching simple command, as written or as it would run (quotes,
// assignments, wrappers and the program's directory gone, `sh -c` scripts opened); an allow
// rule needs all of them as written. A command that cannot be analysed never matches an allow
// rule; a deny or ask rule matches it whole, or when any of its words is the rule's program.
bool shell_pattern_matches(std::string_view command, std::string_view pattern, bool for_allow);

// Anchored wildcard: `*` is any text without a line break, `\*` a star, `\\` a backslash; the
// trimmed pattern "npm run *" also matches "npm run" alone.
bool wildcard_matches(std::string_view pattern, std::string_view text);

}  // namespace zarn::core::agent
