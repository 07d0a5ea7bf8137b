/*
 * Checks the shell step from end to end with real processes. Most cases go through run_body, which
 * first resolves a body and its arguments and then runs the markers found, so they cover both
 * steps together. The last case hands over ranges made by hand instead. Files that must not appear
 * and a pipe put in place of standard input show side effects that the returned text alone would
 * not.
 */
#include "core/custom_command/preprocessor.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stop_token>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "tools/builtin/shell.hpp"

namespace zarn::core::custom_command {
namespace {

using namespace std::chrono_literals;

// The text the shell step makes of a command file's body run with `arguments`.
std::string run_body(std::string_view body, std::string_view arguments = "", const ShellStepOptions& options = {}) {
  return preprocess_shell_commands(resolve_custom_command_input(body, arguments), options);
}

TEST(PreprocessShellCommands, EachMarkerIsReplacedByWhatItsCommandGave) {
  const struct {
    const char* name;
    std::string body;
    std::string text;
  } cases[] = {
      {"no marker", "plain $ text ` with ! marks", "plain $ text ` with ! marks"},
      {"a word between two texts", "before !`echo word` after", "before word after"},
      {"two commands in their order", "!`echo one`-!`echo two`", "one-two"},
      {"trailing line breaks go", "[!`printf 'word\\n\\n'`]", "[word]"},
      {"leading spaces stay", "[!`printf '  word'`]", "[  word]"},
      {"an empty command gives nothing", "a!``b", "ab"},
      {"exit 2 with standard error", "!`echo oops >&2; echo ignored; exit 2`", "[Error: command failed (exit 2): oops]"},
      {"exit 2 without standard error", "!`exit 2`", "[Error: command failed (exit 2)]"},
      {"standard error trimmed at both ends", "!`printf '\\n  bad \\n' >&2; exit 1`", "[Error: command failed (exit 1): bad]"},
      {"a signal is exit -1", "!`kill -9 $$`", "[Error: command failed (exit -1)]"},
      {"an unclosed marker stays with what follows", "a !`echo b and more", "a !`echo b and more"},
      {"output holding a marker is not run again", "!`printf '!\\140echo again\\140'`", "!`echo again`"},
      {"invalid UTF-8 is replaced", "!`printf 'a\\377b'`", "a\xEF\xBF\xBD" "b"},
      {"a failing command does not stop the next", "!`exit 3` !`echo next`", "[Error: command failed (exit 3)] next"},
      {"cat reads no terminal and returns at once", "[!`cat`]", "[]"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after one fails, and the name tells
  // which it was.
  for (const auto& c : cases) EXPECT_EQ(run_body(c.body), c.text) << c.name;
}

TEST(PreprocessShellCommands, OnlyTheFilesOwnMarkersRun) {
  const test::TempDir dir;
  const std::string touched = (dir.path() / "pwned").string();
  const std::string typed = "!`touch " + touched + "`";
  // The marker arrives through the arguments here, so it must come back letter for letter.
  EXPECT_EQ(run_body("Greet $ARGUMENTS", typed), "Greet " + typed);
  // `$1` is the first word, "a;touch". That echo prints the semicolon shows it reached the command
  // as data and did not end it.
  EXPECT_EQ(run_body("!`echo $1`", "a;touch " + touched), "a;touch");
  EXPECT_EQ(run_body("!`echo \"$ARGUMENTS\"`", "x; touch " + touched), "x; touch " + touched);
  // Checked once after all three calls: none of them may have created the file.
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST(PreprocessShellCommands, ACommandNeverReadsTheSessionsStandardInput) {
  // Keys waiting on our standard input, as a raw-mode terminal would hold them.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The 11 bytes are the ten characters and the line feed. Closing the write end next means that a
  // command which did read this pipe would see its end instead of blocking.
  ASSERT_EQ(::write(fds[1], "typed keys\n", 11), 11);
  ::close(fds[1]);
  // Descriptor 0 belongs to the whole test process, so it is saved and put back before the
  // expectation, whatever the result.
  const int saved = ::dup(0);
  ::dup2(fds[0], 0);
  // Were the pipe inherited, `cat` would print the typed keys between the first brackets.
  const std::string text = run_body("[!`cat`][!`head -c 5`]");
  ::dup2(saved, 0);
  ::close(saved);
  ::close(fds[0]);
  EXPECT_EQ(text, "[][]");
}

TEST(PreprocessShellCommands, ACommandPastTheLimitIsKilled) {
  const ShellStepOptions options{.time_limit = 1s};  // room for the echo on a busy machine
  // What the killed command had written to standard error is still reported, and the command after
  // it runs under a limit of its own.
  EXPECT_EQ(run_body("[!`echo started >&2; sleep 30`] !`echo after`", "", options),
            "[[Error: command failed (exit -1): started]] after");
}

TEST(PreprocessShellCommands, LongOutputIsCutWithANoteAsTheShellToolCutsIt) {
  const std::string note = "\n\n[output truncated at 100KB]";
  const struct {
    const char* name;
    std::string body;
    std::string before;  // what comes before the output
  } cases[] = {
      {"standard output", "!`seq 1 200000`", ""},
      {"standard error of a failure", "!`seq 1 200000 >&2; exit 1`", "[Error: command failed (exit 1): "},
      // Only line breaks fit in what is kept past the cut: the rest was left out all the same.
      {"text behind line breaks", "!`head -c 102399 /dev/zero | tr '\\0' a; printf '\\n\\n\\nb'`", ""},
  };
  // In the third case 102,399 letters and three line breaks come before the "b". The 102,401 bytes
  // kept end after the second break, and trimming leaves 102,399, which is under the limit; the
  // note must therefore come from the stream being marked as truncated.
  for (const auto& c : cases) {
    const std::string text = run_body(c.body);
    EXPECT_TRUE(text.starts_with(c.before)) << c.name << ": " << text.substr(0, 60);
    const std::size_t end = text.find(note);
    // ASSERT, because `end` is compared as a position below.
    ASSERT_NE(end, std::string::npos) << c.name << ": no note";
    EXPECT_EQ(end, c.before.size() + tools::builtin::kShellOutputLimit) << c.name;
  }
  EXPECT_TRUE(run_body("!`seq 1 200000`").starts_with("1\n2\n3\n"));
  // A multi-byte character is not split by the cut.
  const std::string wide = run_body("!`yes \xC3\xA9 | tr -d '\\n' | head -c 200001`");
  // With two-byte characters, the 102,401 bytes kept would end in the middle of one.
  EXPECT_TRUE(wide.ends_with("\xC3\xA9" + note)) << wide.size() << " bytes ending " << wide.substr(wide.size() - 40);
  // Output that fits once its last line break is trimmed is whole.
  const std::string fits = run_body("!`head -c 102400 /dev/zero | tr '\\0' a; echo`");
  // Compared inside EXPECT_TRUE so that a failure prints the size and the last bytes, not two
  // texts of 100 KB.
  EXPECT_TRUE(fits == std::string(102400, 'a')) << fits.size() << " bytes ending " << fits.substr(fits.size() - 40);
}

TEST(PreprocessShellCommands, AStopEndsTheRunningCommandAndStartsNoOther) {
  const test::TempDir dir;
  const std::string touched = (dir.path() / "later").string();
  std::stop_source stop;
  std::vector<std::string> started;
  // Declared after `stop`, so it is destroyed, and thereby joined, while the stop source its
  // thread uses still exists.
  std::jthread stopper;
  ShellStepOptions options{.stop = stop.get_token()};
  options.on_command = [&](std::string_view command) {
    started.emplace_back(command);
    // The callback runs before the command starts; the delay gives `sleep 30` time to be running
    // when the stop comes.
    stopper = std::jthread([&stop] {
      std::this_thread::sleep_for(100ms);
      stop.request_stop();
    });
  };
  (void)run_body("[!`sleep 30`] !`touch " + touched + "`", "", options);
  // The second marker must not even be announced, since the stop is looked at before `on_command`
  // is called.
  EXPECT_EQ(started, std::vector<std::string>{"sleep 30"});
  EXPECT_FALSE(std::filesystem::exists(touched));
}

TEST(PreprocessShellCommands, AShellThatCannotStartIsReportedPerCommand) {
  const ShellStepOptions options{.shell = "/nonexistent/sh"};
  EXPECT_EQ(run_body("!`echo a` and !`echo b`", "", options),
            "[Error: failed to execute: echo a: No such file or directory] and "
            "[Error: failed to execute: echo b: No such file or directory]");
}

TEST(PreprocessShellCommands, RangesThatAreNoMarkersAreLeftAsText) {
  // The marker covers bytes 3 to 12 of 15. {0, 2} is too short to be one, the second {3, 12}
  // begins before the 12 bytes already done, and {10, 40} does so too and also ends past the text.
  const ResolvedCommandInput input{.text = "ab !`echo x` cd",
                                   .shell_markers = {{0, 2}, {3, 12}, {3, 12}, {10, 40}}};
  EXPECT_EQ(preprocess_shell_commands(input), "ab x cd");
}

}  // namespace
}  // namespace zarn::core::custom_command
