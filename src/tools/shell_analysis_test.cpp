/*
 * Drives analyze_shell_command and split_shell_segments through tables of command lines, comparing
 * each result exactly, order and duplicates included. The key tables go through expect_keys, where
 * std::nullopt stands for a line that must be refused as a whole. The last table checks the
 * splitter by itself, since the keys are built from its segments and drop the empty ones it
 * returns. Rows are grouped by the rule they pin, and many sit in pairs on either side of a limit,
 * so a changed rule tends to show as one failing row.
 */
#include "tools/shell_analysis.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zarn::tools {
namespace {

using Keys = std::optional<std::vector<std::string>>;

// The command is an owning string, so rows can be assembled from pieces, such as 20 repeated
// letters or a lone invalid byte. An expected value of std::nullopt differs from an empty list,
// which analyze_shell_command does not return.
struct Case {
  std::string command;
  Keys keys;
};

// A mismatch does not stop the loop, so one run reports the failing rows together, and the printed
// command tells them apart.
void expect_keys(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(analyze_shell_command(c.command), c.keys) << "command: " << c.command;
  }
}

// A sub-command is the first later word of at most 20 bytes made of letters, digits, '-', ':' or
// '_' and not starting with '-'. Words that fail are passed over, so 21 letters followed by "next"
// give "tool next". The limit counts bytes: 10 letters, a two-byte é and 9 letters make 21 and are
// turned down. The literal with \xff is split in two because the following 'a' would otherwise be
// read as part of the hex escape.
TEST(ShellAnalysisTest, NamesProgramAndSubCommand) {
  expect_keys({
      {"git status", Keys{{"git status"}}},
      {"ls -la", Keys{{"ls"}}},
      {"ls -la notes.txt", Keys{{"ls"}}},  // no plain word follows, so the options hide nothing
      {"git status --short", Keys{{"git status"}}},
      {"docker compose up", Keys{{"docker compose"}}},
      {"kubectl get pods", Keys{{"kubectl get"}}},
      {"npm install left-pad", Keys{{"npm install"}}},
      {"git stash:pop_x", Keys{{"git stash:pop_x"}}},
      {"tool ünïcode", Keys{{"tool ünïcode"}}},
      {"tool 'status'", Keys{{"tool"}}},
      {"tool a\\b", Keys{{"tool"}}},
      {"tool a+b", Keys{{"tool"}}},
      {" \t git\u3000status\u00a0 ", Keys{{"git status"}}},
      {"tool " + std::string(20, 'a'), Keys{{"tool " + std::string(20, 'a')}}},
      {"tool " + std::string(21, 'a'), Keys{{"tool"}}},
      {"tool " + std::string(21, 'a') + " next", Keys{{"tool next"}}},
      {"make target.o install", Keys{{"make install"}}},
      {"git ../repo status", Keys{{"git status"}}},
      {"tool \u00e9\u2000status", Keys{{"tool \u00e9"}}},
      {std::string("tool st\xff") + "atus next", Keys{{"tool next"}}},
      {"tool " + std::string(10, 'a') + "\u00e9" + std::string(9, 'a'),  // 21 bytes, 20 characters
       Keys{{"tool"}}},
  });
}

// Empty and "." components are passed over from the right, so "a/./b" gives "b". When what remains
// is nothing, "." or "..", the word is kept as typed, which is why "a/.." does not become "a".
TEST(ShellAnalysisTest, ProgramNameIsTheLastPathComponent) {
  expect_keys({
      {"/usr/local/bin/node server.js", Keys{{"node"}}},
      {"/usr/bin/git status", Keys{{"git status"}}},
      {"./run.sh", Keys{{"run.sh"}}},
      {"bin/tool/", Keys{{"tool"}}},
      {"a//b//", Keys{{"b"}}},
      {"a/./b", Keys{{"b"}}},
      {"/", Keys{{"/"}}},
      {".", Keys{{"."}}},
      {"./", Keys{{"./"}}},
      {"..", Keys{{".."}}},
      {"a/..", Keys{{"a/.."}}},
  });
}

// Empty segments add no key, so ";;ls;;" yields one. A quoted or escaped operator does not cut,
// and a word holding a quote or backslash cannot be a sub-command, which leaves plain "echo" for
// 'a; b'.
TEST(ShellAnalysisTest, OneKeyPerSimpleCommandInOrder) {
  expect_keys({
      {"npm run build && npm test", Keys{{"npm run", "npm test"}}},
      {"cat log | grep error", Keys{{"cat log", "grep error"}}},
      {"make; make install", Keys{{"make", "make install"}}},
      {"make || make install", Keys{{"make", "make install"}}},
      {"ls & rm build", Keys{{"ls", "rm build"}}},
      {"ls\nrm build\n", Keys{{"ls", "rm build"}}},
      {"git status; git status", Keys{{"git status", "git status"}}},
      {"echo 'a; b'", Keys{{"echo"}}},
      // One simple command; the quoted words are split at spaces like any, and b is the first
      // plain one.
      {"echo \"a && b | c\"", Keys{{"echo b"}}},
      {"echo it\\'s; rm build", Keys{{"echo", "rm build"}}},
      {"echo a\\;b", Keys{{"echo"}}},
      {";;ls;;", Keys{{"ls"}}},
  });
}

// A row here must yield no value at all, because a partial list of keys would leave part of the
// line unaccounted for.
TEST(ShellAnalysisTest, UnanalysableCommands) {
  expect_keys({
      {"", std::nullopt},
      {"   ", std::nullopt},
      {";", std::nullopt},
      {"A=1", std::nullopt},
      {"ls; A=1", std::nullopt},  // one segment without a program spoils the whole line
      {"sudo", std::nullopt},
      {"sudo -u root", std::nullopt},
      {"echo $(date)", std::nullopt},
      {"echo $HOME", std::nullopt},
      {"echo $_", std::nullopt},
      {"echo $1", std::nullopt},
      {"echo $\u00e9t\u00e9", std::nullopt},
      {"echo ${X}", std::nullopt},
      {"ls > out", std::nullopt},
      {"cat < in", std::nullopt},
      {"{ ls; }", std::nullopt},
      {"echo '(x)'", std::nullopt},  // refused even inside quotes
      {"echo `date`", std::nullopt},
      {"echo '$HOME'", std::nullopt},
  });
  // A dollar sign is refused when '(', '{', '_', a letter or a digit follows. Before other
  // characters, or at the end of the line, it passes.
  expect_keys({
      {"echo $?", Keys{{"echo"}}},
      {"echo a$", Keys{{"echo"}}},
      {"echo $$ $!", Keys{{"echo"}}},
      {"echo '$'", Keys{{"echo"}}},
  });
}

// The shell would run text that the segments do not show.
TEST(ShellAnalysisTest, CommentsAndDollarQuotesAreUnanalysable) {
  // In the first row the splitter would take the quote after # as opening a string that spans the
  // line feeds and see one segment, whereas the shell ends the comment at the line feed and runs
  // touch x.
  expect_keys({
      {"git status # '\ntouch x\n# '", std::nullopt},
      {"git status $'x'; touch x", std::nullopt},
      {"git status $\"x\"; touch x", std::nullopt},
      {"# comment", std::nullopt},
      {"ls;#'\ntouch x", std::nullopt},
      {"ls&#x", std::nullopt},
      {"ls\t#x", std::nullopt},
      {"ls\u00a0#x", std::nullopt},  // Unicode white space separates words here too
      {"ls \\\n#'\ntouch x'", std::nullopt},  // the line continuation vanishes before the #
  });
  // These must stay analysable: a # inside a word, in quotes or after a backslash starts no
  // comment. In ''#x the closing quote has already begun the word, so the # is not at its start.
  expect_keys({
      {"echo a#b", Keys{{"echo"}}},
      {"echo '#'; ls", Keys{{"echo", "ls"}}},
      {"echo \"x #y\"", Keys{{"echo"}}},
      {"echo \\#x", Keys{{"echo"}}},
      {"echo ''#x", Keys{{"echo"}}},
      {"echo \"$'x'\"", Keys{{"echo"}}},  // no $'' quoting inside double quotes
      {"echo \\$'x'", Keys{{"echo"}}},
      {"echo '$\"x'", Keys{{"echo"}}},
  });
}

// sudo's options are dropped but the prefix stays, so "sudo rm" and "rm" remain separate keys. -u
// and -g take the next word with them, while "--" is passed over like an option without a value.
// The /usr/bin/sudo row reaches its key by the ordinary route, with sudo as program and ls as
// sub-command.
TEST(ShellAnalysisTest, SudoStaysInTheKey) {
  expect_keys({
      {"sudo rm -rf /x", Keys{{"sudo rm"}}},
      {"sudo -u deploy systemctl restart web", Keys{{"sudo systemctl restart"}}},
      {"sudo --login make", Keys{{"sudo make"}}},
      {"sudo -u root -g wheel -- git status", Keys{{"sudo git status"}}},
      {"sudo systemctl restart web", Keys{{"sudo systemctl restart"}}},
      {"sudo /usr/bin/git status", Keys{{"sudo git status"}}},
      {"/usr/bin/sudo ls", Keys{{"sudo ls"}}},  // only the bare word is sudo itself
      {"ls && sudo make install", Keys{{"ls", "sudo make install"}}},
  });
}

// A plain key would claim more than the command runs: always allowing "git status" must not
// cover these. They are keyed by their whole text instead.
TEST(ShellAnalysisTest, HiddenEffectsGetTheWholeTextAsKey) {
  // The option matters when a plain word follows it: "rm -r build" has build as its sub-command
  // after -r, so the whole text is kept, whereas "ls -la notes.txt" has no plain word and keeps
  // the short key. Runs of blanks shrink to one space, so spacing does not make a new key.
  expect_keys({
      {"LD_PRELOAD=./x.so git status", Keys{{"LD_PRELOAD=./x.so git status"}}},
      {"A=1  B=2\tnpm run lint", Keys{{"A=1 B=2 npm run lint"}}},
      {"git -c core.fsmonitor=x status", Keys{{"git -c core.fsmonitor=x status"}}},
      {"git -C repo status", Keys{{"git -C repo status"}}},
      {"git -C ../repo status", Keys{{"git -C ../repo status"}}},
      {"rm -r build", Keys{{"rm -r build"}}},
      {"ls & rm -r build", Keys{{"ls", "rm -r build"}}},
      {"echo it\\'s; rm -r build", Keys{{"echo", "rm -r build"}}},
      {"ls\nrm -r build", Keys{{"ls", "rm -r build"}}},
      {"make -j4 install", Keys{{"make -j4 install"}}},
      {"sudo LD_PRELOAD=./x.so git status", Keys{{"sudo LD_PRELOAD=./x.so git status"}}},
      {"sudo -E A=1 make", Keys{{"sudo -E A=1 make"}}},
  });
}

// The expected views point at string literals, and the returned ones view the row's own command,
// so both outlive the comparison.
TEST(ShellSegmentsTest, CutsAtOperatorsOutsideQuotes) {
  struct SplitCase {
    std::string command;
    std::vector<std::string_view> segments;
  };
  // Text after the last operator counts when it is not empty: "a;" gives one segment but "a; "
  // gives two. Doubled operators are taken first, so "a|||b" cuts at || and then at |, with an
  // empty segment between them.
  const SplitCase cases[] = {
      {"", {}},
      {"ls", {"ls"}},
      {"a && b || c", {"a ", " b ", " c"}},
      {"a;b\nc|d&e", {"a", "b", "c", "d", "e"}},
      {"a;;b", {"a", "", "b"}},
      {";", {""}},
      {"a;", {"a"}},
      {"a; ", {"a", " "}},
      {"a|||b", {"a", "", "b"}},
      {"a&&&b", {"a", "", "b"}},
      {"echo 'a; b' \"c | d\"", {"echo 'a; b' \"c | d\""}},
      {"echo \"it's\"; x", {"echo \"it's\"", " x"}},
      {"echo it\\'s; x", {"echo it\\'s", " x"}},
      {"echo a\\;b\\\nc", {"echo a\\;b\\\nc"}},
      {"echo '\\'; x", {"echo '\\'", " x"}},  // no escapes inside single quotes
      {"echo \"\\\"; x\"", {"echo \"\\\"; x\""}},
      {"trailing\\", {"trailing\\"}},
      {"echo 'open; x", {"echo 'open; x"}},  // unbalanced quotes just run to the end
      {"\\\u00e9;x", {"\\\u00e9", "x"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(split_shell_segments(c.command), c.segments) << "command: " << c.command;
  }
}

}  // namespace
}  // namespace zarn::tools
