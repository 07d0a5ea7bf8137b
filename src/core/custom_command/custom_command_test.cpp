/*
 * Checks the text half of custom commands with tables of literal cases: a file's text is parsed
 * into fields, its body is expanded with typed arguments, and the result is resolved into text
 * plus the byte ranges a shell step may run. Most tests walk their rows in one loop and print the
 * row name on failure. The quoting rules are checked twice, once against expected strings and once
 * by handing the resolved commands to a real sh and comparing what it prints. The last test covers
 * the order and lookup of the command map.
 */
#include "core/custom_command/custom_command.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "core/custom_command/custom_command_test_support.hpp"
#include "core/custom_command/parser.hpp"

namespace zarn::core::custom_command {
namespace {

// An unusable front matter block is not an error: without a closing marker, or with nothing
// between the markers, the whole text comes back as the body.
TEST(ParseCommandFile, FrontMatterIsReadLineByLine) {
  const struct {
    const char* name;
    std::string text;
    ParsedCommandFile parsed;
  } cases[] = {
      {"no front matter", "Do $1\n", {.body = "Do $1\n"}},
      {"description and hint", "---\ndescription: Fix it\nargument-hint: <file>\n---\nBody\n",
       {.description = "Fix it", .argument_hint = "<file>", .body = "Body\n"}},
      {"blank lines before the marker", "\n\n  ---\ndescription: d\n---\nBody", {.description = "d", .body = "Body"}},
      {"no closing marker", "---\ndescription: d\nBody", {.body = "---\ndescription: d\nBody"}},
      {"an empty block is no front matter", "---\n---\nbody", {.body = "---\n---\nbody"}},
      {"split at the first colon", "---\ndescription: Fix: the bug\n---\n", {.description = "Fix: the bug"}},
      {"values kept with their quotes", "---\ndescription: \"quoted\"\n---\nx", {.description = "\"quoted\"", .body = "x"}},
      {"a later key wins", "---\ndescription: one\ndescription: two\n---\nx", {.description = "two", .body = "x"}},
      {"keys are exact", "---\nDescription: no\nargument_hint: no\nname: x\nplain line\n---\nx", {.body = "x"}},
      {"any line starting with --- closes", "---\ndescription: d\n---- more\nrest", {.description = "d", .body = "- more\nrest"}},
      {"only one line feed belongs to the closing marker", "---\ndescription: d\n---\n\nBody", {.description = "d", .body = "\nBody"}},
      {"keys and values trimmed", "---\n  description :   spaced  \n---\nx", {.description = "spaced", .body = "x"}},
      {"a marker mid-file is no opening", "text\n---\ndescription: d\n---\n", {.body = "text\n---\ndescription: d\n---\n"}},
  };
  // The whole struct is compared, so a field that a row leaves out must come back empty.
  for (const auto& c : cases) EXPECT_EQ(parse_command_file(c.text), c.parsed) << c.name;
}

// $ARGUMENTS goes first, then $9 down to $1, and each pass rescans the full text, including what
// earlier passes inserted. With "[$3]" and the words a, b, $2, the $3 pass gives "[$2]" and the $2
// pass then gives "[b]". A pass does not rescan its own insertions, which is why an argument
// spelled $ARGUMENTS survives.
TEST(ExpandCustomCommand, PlaceholdersAreReplacedInOrder) {
  const struct {
    const char* name;
    std::string body;
    std::string arguments;
    std::string expanded;
  } cases[] = {
      {"positional and whole", "Review $1 and $2 ($ARGUMENTS)", "a b c", "Review a and b (a b c)"},
      {"missing words become empty", "[$1][$2][$3]", "x y", "[x][y][]"},
      {"$10 is $1 then 0", "$10", "a", "a0"},
      {"substituted text is substituted again by a lower number", "[$3]", "a b $2", "[b]"},
      {"the whole text is substituted again too", "$ARGUMENTS", "x $1", "x x"},
      {"arguments holding $ARGUMENTS are not expanded again", "$ARGUMENTS", "$ARGUMENTS", "$ARGUMENTS"},
      {"unicode white space separates words", "<$1|$2>", "a\xE3\x80\x80" "b", "<a|b>"},
      {"no arguments", "Do $ARGUMENTS now $1", "", "Do  now "},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_custom_command(c.body, c.arguments), c.expanded) << c.name;
}

// Only an unbroken run of "@" words at the start counts as mentions; the first other word ends it.
// The arguments are a slice of the trimmed input and not rejoined words, so the two spaces in "a
// b" survive.
TEST(ResolveCustomCommandInput, LeadingMentionsGoInFront) {
  const struct {
    const char* name;
    std::string body;
    std::string input;
    std::string text;
  } cases[] = {
      {"mentions first", "Do: $ARGUMENTS", "@bob @carol fix it", "@bob @carol Do: fix it"},
      {"a later mention is an argument", "Do: $ARGUMENTS", "fix @bob", "Do: fix @bob"},
      {"empty input", "Do: $ARGUMENTS.", "   ", "Do: ."},
      {"only a mention", "Do: [$ARGUMENTS]", " @bob ", "@bob Do: []"},
      {"white space after the mention is dropped", "[$ARGUMENTS]", "@bob \t  a  b ", "@bob [a  b]"},
  };
  for (const auto& c : cases) {
    const ResolvedCommandInput resolved = resolve_custom_command_input(c.body, c.input);
    EXPECT_EQ(resolved.text, c.text) << c.name;
    // No body here contains an opening "!`", so there is nothing to run whatever the input says.
    EXPECT_TRUE(resolved.shell_markers.empty()) << c.name;
  }
}

// Each row puts an argument into a different quoting state of the file's command. After a
// backslash, a line feed is inserted first: sh drops the backslash and line feed as a pair, and
// the opening quote keeps its meaning. Inside double quotes the insertion closes them, adds a
// single-quoted piece and opens them again. Where the arguments help spell a marker, the text may
// look like one, yet the range list stays empty.
TEST(ResolveCustomCommandInput, OnlyTheFilesMarkersRunAndArgumentsInThemAreQuoted) {
  using Ranges = std::vector<std::string>;
  const struct {
    const char* name;
    std::string body;
    std::string input;
    std::string text;
    Ranges markers;  // the text of each range
  } cases[] = {
      {"a marker without arguments", "Status: !`git status` done", "", "Status: !`git status` done", {"!`git status`"}},
      {"an argument is single-quoted", "!`git log $1`", "main", "!`git log 'main'`", {"!`git log 'main'`"}},
      {"a hostile argument stays one word", "!`echo $ARGUMENTS`", "x; rm -rf ~", "!`echo 'x; rm -rf ~'`",
       {"!`echo 'x; rm -rf ~'`"}},
      {"quotes in the argument are escaped", "!`echo $1`", "it's", "!`echo 'it'\\''s'`", {"!`echo 'it'\\''s'`"}},
      {"inside the file's single quotes", "!`grep '$1' f`", "a'b;c", "!`grep 'a'\\''b;c' f`", {"!`grep 'a'\\''b;c' f`"}},
      {"inside the file's double quotes", "!`echo \"x $1\"`", "$(id)", "!`echo \"x \"'$(id)'\"\"`",
       {"!`echo \"x \"'$(id)'\"\"`"}},
      {"inside a command substitution in double quotes", "!`echo \"$(printf %s '$1')\"`", "a';id;'",
       "!`echo \"$(printf %s 'a'\\'';id;'\\''')\"`", {"!`echo \"$(printf %s 'a'\\'';id;'\\''')\"`"}},
      {"after a backslash", "!`echo \\$1`", "a b", "!`echo \\\n'a'`", {"!`echo \\\n'a'`"}},
      {"inside a comment a line break cannot end it", "!`true # $ARGUMENTS`", "x\nrm y", "!`true # x rm y`",
       {"!`true # x rm y`"}},
      {"a marker spelled by the arguments is plain text", "Say $ARGUMENTS", "!`rm -rf ~`", "Say !`rm -rf ~`", {}},
      {"an argument backtick cannot close the file's marker", "!`echo $1` and !`date`", "a`b", "!`echo 'a`b'` and !`date`",
       {"!`echo 'a`b'`", "!`date`"}},
      {"an argument cannot open a marker with the file's backtick", "$1 x`", "!`rm", "!`rm x`", {}},
      {"no closing backtick is no marker", "!`echo $1", "a", "!`echo a", {}},
      {"ranges move with the mentions", "!`echo $1`", "@bob hi", "@bob !`echo 'hi'`", {"!`echo 'hi'`"}},
      {"text around markers is not quoted", "$1 !`wc -l $1` $1", "f", "f !`wc -l 'f'` f", {"!`wc -l 'f'`"}},
  };
  for (const auto& c : cases) {
    const ResolvedCommandInput resolved = resolve_custom_command_input(c.body, c.input);
    EXPECT_EQ(resolved.text, c.text) << c.name;
    // Cutting the ranges out of the text checks the offsets too. For "@bob !`echo 'hi'`" the
    // prefix takes 5 bytes and the marker 12, so the range must be [5, 17).
    Ranges markers;
    for (const ByteRange& range : resolved.shell_markers) {
      // These must stop the test at once, because substr throws when begin lies past the end of
      // the text.
      ASSERT_LE(range.begin, range.end) << c.name;
      ASSERT_LE(range.end, resolved.text.size()) << c.name;
      markers.push_back(resolved.text.substr(range.begin, range.end - range.begin));
    }
    EXPECT_EQ(markers, c.markers) << c.name;
  }
}

// What `sh -c command` prints on standard output.
std::string shell_output(const std::string& command) {
  int pipe_fds[2];
  // The returned text matches none of the arguments under test, so a failed pipe shows up as a
  // failed comparison.
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // The child sends its standard output into the pipe and becomes sh. If that fails it leaves
  // through _exit, which skips the exit handlers and stream buffers copied from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end by now; otherwise the read loop would wait forever for
  // an end of file.
  std::string out;
  char buffer[256];
  ssize_t read_bytes = 0;
  while ((read_bytes = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(read_bytes));
  ::close(pipe_fds[0]);
  // The child is reaped only after the pipe is drained. Waiting first could hang, since a child
  // that fills the pipe blocks until someone reads.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Each body is paired with each argument, and the shell must print the argument byte for byte.
// printf %s also reveals word splitting: it prints extra operands with nothing between them, so a
// split argument would lose its spaces.
TEST(ResolveCustomCommandInput, TheShellSeesHostileArgumentsAsPlainText) {
  const char* bodies[] = {
      "!`printf %s $ARGUMENTS`",
      "!`printf %s '$ARGUMENTS'`",
      "!`printf %s \"$ARGUMENTS\"`",
      "!`printf %s \"$(printf %s '$ARGUMENTS')\"`",
      "!`printf %s \\$ARGUMENTS`",
      "!`printf %s \"\\$ARGUMENTS\"`",
  };
  // None of these starts or ends with white space, which resolving would trim, and none ends in a
  // line feed, which the command substitution in the fourth body would strip.
  const char* arguments[] = {"a'b\"c$(echo PWN)`x`;echo PWN \\ z", "'; echo PWN; '", "\"; echo PWN; \"", "x'y"};
  for (const char* body : bodies) {
    for (const char* argument : arguments) {
      const ResolvedCommandInput resolved = resolve_custom_command_input(body, argument);
      // One marker is expected even for the first argument, whose own backticks must neither close
      // the file's marker nor add another.
      ASSERT_EQ(resolved.shell_markers.size(), 1u) << body;
      const ByteRange range = resolved.shell_markers[0];
      // Skips the 2 bytes of "!`" and leaves out the closing backtick, 3 bytes less in all: the 12
      // bytes of "!`echo 'hi'`" leave the 9 of "echo 'hi'".
      EXPECT_EQ(shell_output(resolved.text.substr(range.begin + 2, range.end - range.begin - 3)), argument)
          << body << " with " << argument;
    }
  }
}

TEST(CustomCommandMap, ListingIsSortedByBytesAndLookupIsExact) {
  CustomCommandMap commands;
  // The last name starts with byte 0xC3. std::string compares bytes as unsigned, so it sorts after
  // "b" even where char is signed.
  for (const char* name : {"b", "a:b", "B", "a", "\xC3\xA9"}) commands[name] = CustomCommand{.name = name};
  std::vector<std::string> listed;
  for (const CustomCommand* command : list_custom_commands(commands)) listed.push_back(command->name);
  EXPECT_EQ(listed, (std::vector<std::string>{"B", "a", "a:b", "b", "\xC3\xA9"}));
  ASSERT_NE(find_custom_command(commands, "a:b"), nullptr);
  EXPECT_EQ(find_custom_command(commands, "a:b")->name, "a:b");
  EXPECT_EQ(find_custom_command(commands, "A"), nullptr);
  // A prefix of an existing name must not match.
  EXPECT_EQ(find_custom_command(commands, "a:"), nullptr);
}

}  // namespace
}  // namespace zarn::core::custom_command
