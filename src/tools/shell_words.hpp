#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a command line runs, read the way the shell reads it, for rules that refuse commands:
// a rule written as `touch *` must also catch `"touch" p`, `/usr/bin/touch p`, `env touch p` and
// `sh -c 'touch p'`.
//
//   for (const RunnableCommand& run : runnable_commands(line))
//     if (deny.matches(run.text())) return deny;
//
// Everything here errs towards finding more commands, never fewer; it must not be used to let a
// command through.
namespace zarn::tools {

// One simple command as it would be started: quotes and escapes removed from its words, leading
// assignments dropped, the wrappers command, builtin, exec, env, sudo, nice, nohup, time,
// timeout and xargs peeled with their options, the program's directory dropped.
struct RunnableCommand {
  std::vector<std::string> words;  // never empty; words[0] is the program's file name

  std::string text() const;  // the words joined by one space
};

// Every simple command of the line in order; a `sh`, `bash`, `dash` or `zsh` with `-c` is
// followed by the simple commands of its script. Lines the analyser refuses are read on a best
// effort: substitutions and variables stay in the words as written.
std::vector<RunnableCommand> runnable_commands(std::string_view command);

// Every word of the line, cut at white space, operators, parentheses, braces and backquotes as
// well, with quotes and escapes removed and the directory dropped; an assignment also gives its
// value. For lines that cannot be analysed, where any word may end up as a command.
std::vector<std::string> loose_command_words(std::string_view command);

// The words of one simple command with quoting removed ($'...' decoded, line continuations
// dropped); no splitting at operators.
std::vector<std::string> shell_words(std::string_view segment);

}  // namespace zarn::tools
