#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::tools {

// Cuts a command line into its simple commands at `&&`, `||`, `;`, `|`, `&` and line feeds
// outside quotes. Each segment views `command`, untrimmed, quotes and backslashes kept, and may
// be empty; callers trim and skip empty ones:
//   for (std::string_view s : split_shell_segments(line)) match(platform::text::trim(s));
std::vector<std::string_view> split_shell_segments(std::string_view command);

// The command keys of a command line, one per simple command, in order, duplicates kept:
// "git status", "npm run", "ls", "sudo rm" (sudo's own options are passed over). A simple
// command whose plain key would hide what it runs (leading VAR=value words, or an option word
// before the sub-command) gets its whole text, words joined by one space, as key, so an
// always-allow of "git status" does not cover `git -c core.fsmonitor=x status`.
// No value when the line cannot be seen through (substitution, redirection, grouping,
// expansion, comments, $'...' quoting) or yields no key: treat it as one opaque command.
// Linear in the length of the line; nothing is allocated besides the keys and their list.
std::optional<std::vector<std::string>> analyze_shell_command(std::string_view command);

}  // namespace zarn::tools
