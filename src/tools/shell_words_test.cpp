/*
 * Pins down by example which commands and words are read from a command line. The tests for
 * runnable_commands compare the text of each command found, in order, through one small helper;
 * the others compare word lists directly. Many inputs spell the same command in different ways, so
 * a spelling that slips past the reader shows up as a differing text.
 */
#include "tools/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn::tools {
namespace {

std::vector<std::string> texts(std::string_view command) {
  std::vector<std::string> out;
  for (const RunnableCommand& run : runnable_commands(command)) out.push_back(run.text());
  return out;
}

using Texts = std::vector<std::string>;

// Each line is read to what the shell would start, wrappers and quoting gone.
TEST(RunnableCommands, ReadTheLineAsTheShellWouldRunIt) {
  // A shell called with -c stays in the list and the commands of its script follow it. In bash
  // script.sh -c the option comes after the script's name and belongs to the script, so nothing is
  // unwrapped. An assignment or a wrapper on its own starts nothing.
  const struct {
    std::string_view command;
    Texts expected;
  } cases[] = {
      {"touch p", {"touch p"}},
      {"X=1 touch p", {"touch p"}},
      {"A=1 B+=2 rm -rf .git", {"rm -rf .git"}},
      {"\\touch p", {"touch p"}},
      {"\"touch\" p", {"touch p"}},
      {"'to'uch p", {"touch p"}},
      {"$'touch' p", {"touch p"}},
      {"$'\\x74ouch' p", {"touch p"}},
      {"$'\\164ouch' p", {"touch p"}},
      {"/usr/bin/touch p", {"touch p"}},
      {"command touch p", {"touch p"}},
      {"command -p touch p", {"touch p"}},
      {"builtin cd x", {"cd x"}},
      {"exec -a name touch p", {"touch p"}},
      {"env touch p", {"touch p"}},
      {"env -i -u HOME A=1 /bin/touch p", {"touch p"}},
      {"env -S 'touch p'", {"touch p"}},
      {"env --split-string='touch p'", {"touch p"}},
      {"sudo touch p", {"touch p"}},
      {"sudo -u x touch p", {"touch p"}},
      {"sudo -E -u root X=1 touch p", {"touch p"}},
      {"nice -n 5 touch p", {"touch p"}},
      {"nice -5 touch p", {"touch p"}},
      {"nohup touch p", {"touch p"}},
      {"time -p touch p", {"touch p"}},
      {"timeout 5 touch p", {"touch p"}},
      {"timeout -s KILL -k 2 5s touch p", {"touch p"}},
      {"echo p | xargs touch", {"echo p", "touch"}},
      {"find . | xargs -0 -n 1 rm", {"find .", "rm"}},
      {"ls | xargs", {"ls", "echo"}},
      {"sudo env nice nohup touch p", {"touch p"}},
      {"sh -c 'touch p'", {"sh -c touch p", "touch p"}},
      {"bash -c \"echo; touch p\"", {"bash -c echo; touch p", "echo", "touch p"}},
      {"bash -ec 'sudo sh -c \"touch p\"'", {"bash -ec sudo sh -c \"touch p\"", "sh -c touch p", "touch p"}},
      {"bash -o pipefail -c 'touch p'", {"bash -o pipefail -c touch p", "touch p"}},
      {"bash script.sh -c 'touch p'", {"bash script.sh -c touch p"}},
      {"echo touch", {"echo touch"}},
      {"a && b || c; d & e\nf", {"a", "b", "c", "d", "e", "f"}},
      {"X=1", {}},
      {"sudo", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(c.command), c.expected) << c.command;
  }
}

TEST(RunnableCommands, ScriptsNestedBeyondTheLimitStopUnwrapping) {
  std::string command = "touch p";
  for (int i = 0; i < 12; ++i) {
    std::string quoted;
    for (char c : command) {
      // Escaping these four characters lets the text survive one round of double quotes, so each
      // level unquotes to the level before it.
      if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
      quoted += c;
    }
    command = "sh -c \"" + quoted + "\"";
  }
  const Texts found = texts(command);
  // Unwrapping to the end would give thirteen commands, twelve sh calls and touch p; nine are the
  // outermost call and eight levels below it.
  EXPECT_EQ(found.size(), 9u);
}

TEST(ShellWords, RemoveQuotingLikeTheShell) {
  // Inside double quotes a backslash goes only before a character it can escape, so \x keeps its
  // own.
  EXPECT_EQ(shell_words("a\\ b 'c d' \"e \\\"f\\\" \\x\" g\\\nh"), (Texts{"a b", "c d", "e \"f\" \\x", "gh"}));
  EXPECT_EQ(shell_words("'' x"), (Texts{"", "x"}));
  EXPECT_EQ(shell_words("$'a\\nb' $\"c\""), (Texts{"a\nb", "c"}));
  EXPECT_EQ(shell_words("'unterminated"), (Texts{"unterminated"}));
}

TEST(LooseCommandWords, CutAtEveryOperatorAndSubstitution) {
  // An assignment gives its value first and then the whole word; a comma does not cut.
  EXPECT_EQ(loose_command_words("echo $(touch p) `/bin/rm x` {mv,a} T=touch"),
            (Texts{"echo", "touch", "p", "rm", "x", "mv,a", "touch", "T=touch"}));
  EXPECT_EQ(loose_command_words("$'touch' p;$T q"), (Texts{"touch", "p", "$T", "q"}));
}

}  // namespace
}  // namespace zarn::tools
