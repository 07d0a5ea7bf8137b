/*
 * Runs real commands through the machine's shell in a temporary workspace and compares the text,
 * the error flag and, where it matters, the time taken. A command that ran, failed or timed out
 * gives a response, while bad arguments, a failed spawn and a stop give a ToolError. Other tests
 * read the progress channel, which carries lines as they arrive and before the result is shaped,
 * or change environment state shared by the whole test process. Time bounds sit between the
 * expected duration and the one a hang would show.
 */
#include "tools/builtin/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/process/child_environment.hpp"
#include "platform/process/process_test_support.hpp"
#include "platform/runtime/channel.hpp"
#include "support/scoped_env.hpp"
#include "tools/tool_call_test_support.hpp"

namespace zarn::tools::builtin {
namespace {

using testing::args;
using testing::call_tool;
using testing::TempDir;

// Spelled out apart from kShellTruncationNote, so that a change to the constant's text fails here.
constexpr std::string_view kNotice = "\n\n[output truncated at 100KB]";

class ShellTest : public ::testing::Test {
 protected:
  ToolResult shell(const std::string& command, std::uint64_t timeout_seconds = 20) {
    return call_tool(tool, args({{"command", command}, {"timeout_seconds", timeout_seconds}}));
  }

  TempDir w;
  ShellTool tool{w.path()};
};

TEST_F(ShellTest, ResultTexts) {
  struct Case {
    std::string command;
    std::string content;
    bool is_error;
  };
  const std::string a100k(102400, 'a');
  // Backslashes are doubled so that printf and tr interpret them, not C++. The exit code note is
  // added to a failure only when the text does not already contain it: output naming code 3 stays
  // as it is, output naming code 4 gets the note. A shell killed by a signal has no exit code and
  // shows -1. In the last case 102400 bytes of error text, a line feed and "b" make 102402 bytes,
  // so the cut removes all of standard output.
  const Case cases[] = {
      {"true", "(no output, exit code 0)", false},
      {"exit 3", "(no output, exit code 3)", true},
      {"echo hi; exit 3", "hi\n\n(exit code 3)", true},
      {"echo 'failed with exit code 3'; exit 3", "failed with exit code 3", true},
      {"echo 'failed with exit code 4'; exit 3", "failed with exit code 4\n\n(exit code 3)", true},
      {"echo out; echo err >&2; exit 3", "err\nout\n\n(exit code 3)", true},
      {"printf 'a\\r\\nb\\r\\n\\r\\nc'", "a\nb\n\nc", false},
      {"printf '\\n\\nx\\n'", "x", false},
      {"printf '\\377\\nok\\n'", "\xEF\xBF\xBD\nok", false},
      {"pwd", w.str(), false},
      {"kill -9 $$", "(no output, exit code -1)", true},
      {"", "(no output, exit code 0)", false},
      // Exactly at the limit: untouched. One byte more: cut, and the suffix comes after the notice.
      {"head -c 102400 /dev/zero | tr '\\0' a", a100k, false},
      {"head -c 102401 /dev/zero | tr '\\0' a", a100k + std::string(kNotice), false},
      {"head -c 102401 /dev/zero | tr '\\0' a; exit 3", a100k + std::string(kNotice) + "\n\n(exit code 3)", true},
      // A two-byte character over byte 102400 is dropped whole.
      {"head -c 102399 /dev/zero | tr '\\0' a; printf '\\303\\251'",
       std::string(102399, 'a') + std::string(kNotice), false},
      // Standard error first, one line feed, then standard output, all inside the limit.
      {"head -c 102400 /dev/zero | tr '\\0' a >&2; echo b",
       a100k + std::string(kNotice), false},
  };
  for (const auto& c : cases) {
    const auto result = shell(c.command);
    ASSERT_TRUE(result) << c.command << ": " << result.error().message();
    EXPECT_EQ(result->content, c.content) << c.command;
    EXPECT_EQ(result->is_error, c.is_error) << c.command;
    EXPECT_TRUE(result->images.empty());
  }
}

TEST_F(ShellTest, InvalidOutputDoesNotStopReadingAndLargeOutputIsCut) {
  const auto started = std::chrono::steady_clock::now();
  // yes would run forever; it ends once head has its bytes and closes the pipe, and the pipeline's
  // status is head's. After the three-byte replacement character all output is ASCII, so the cut
  // falls exactly at 102400.
  const auto result = shell("printf '\\377\\n'; yes 0123456789abcdef | head -c 1000000", 30);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_FALSE(result->is_error);
  ASSERT_EQ(result->content.size(), 102400 + kNotice.size());
  EXPECT_TRUE(result->content.starts_with("\xEF\xBF\xBD\n0123456789abcdef\n0123456789abcdef\n"));
  EXPECT_TRUE(result->content.ends_with(kNotice));
}

// A shell result and any other tool's text are cut at the same byte; only their notes differ
// (the shell's predates the count of bytes left out).
TEST(ShellOutputCut, KeepsWhatEveryToolResultKeeps) {
  const std::string fill(kOutputLimit - 1, 'x');
  // In order: one byte under the limit, exactly at it, one byte over, a two-byte character across
  // it, and far over. In the fourth case both functions must step back to kOutputLimit - 1 bytes.
  const std::string cases[] = {fill, fill + "y", fill + "yz", fill + "\u00e9z", fill + std::string(5000, 'z')};
  for (const std::string& text : cases) {
    std::string shared = text;
    cut_to_output_limit(shared);
    std::string shell = cut_shell_output(text);
    if (shell.ends_with(kNotice)) shell.resize(shell.size() - kNotice.size());
    // For text that was not cut, find returns npos and substr keeps it whole, so one comparison
    // serves both kinds.
    EXPECT_EQ(shell, shared.substr(0, shared.find("\n\n[output truncated"))) << text.size();
  }
}

TEST_F(ShellTest, TimeOutKillsTheWholeGroupPromptly) {
  const auto started = std::chrono::steady_clock::now();
  // One sleep is in the background and one in the foreground. Killing only the shell would leave
  // both running with the pipes open.
  const auto result = shell("sleep 30 & sleep 30; echo x", 1);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->content,
            "Command timed out after 1 seconds. Use timeout_seconds parameter for long-running commands.");
  EXPECT_TRUE(result->is_error);
  EXPECT_LT(took, std::chrono::seconds(2));

  // The same command again, telling us its group (the shell leads it) before it sleeps.
  auto [sender, receiver] = platform::runtime::make_channel<std::string>();
  ToolCallContext context;
  context.progress = std::move(sender);
  const auto again =
      tool.call(args({{"command", "echo $$; sleep 30 & sleep 30; echo x"}, {"timeout_seconds", 1}}), context)({});
  ASSERT_TRUE(again);
  // A timed-out result replaces the command's output with its own message, so the group number can
  // be had only from the progress channel.
  const auto first_line = receiver.try_recv();
  ASSERT_TRUE(first_line.has_value());
  const pid_t group = static_cast<pid_t>(std::stol(*first_line));
  EXPECT_TRUE(platform::process::testing::live_members_of_group(group).empty());
}

// Something left running in the background holds the pipes open after the shell has gone; the
// call reads on only briefly, not until that process ends.
TEST_F(ShellTest, BackgroundProcessDoesNotHoldTheCall) {
  const auto started = std::chrono::steady_clock::now();
  const auto result = shell("sleep 5 & echo x");
  ASSERT_TRUE(result) << result.error().message();
  // Reading goes on for at most one second after the shell exits, and the sleep lasts five; four
  // seconds tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  EXPECT_EQ(result->content, "x");
  EXPECT_FALSE(result->is_error);
}

TEST_F(ShellTest, ProgressLinesOfBothStreamsAndNoSenderKeptAfterTheCall) {
  auto [sender, receiver] = platform::runtime::make_channel<std::string>();
  {
    // The scope destroys the context, and its sender, before the receiver is drained. If the tool
    // kept a copy, the recv loop below would not end.
    ToolCallContext context;
    context.progress = std::move(sender);
    // The empty first line reaches the progress channel but not the result, which leaves out empty
    // lines before the first text.
    const auto result = tool.call(args({{"command", "printf '\\n'; echo out; echo err >&2"}}), context)({});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->content, "err\nout");
  }
  std::multiset<std::string> lines;
  while (auto line = receiver.recv()) lines.insert(*line);
  EXPECT_EQ(lines, (std::multiset<std::string>{"", "out", "err"}));
}

TEST_F(ShellTest, ArgumentsAndDefaults) {
  struct Case {
    nlohmann::json arguments;
    std::string text;
  };
  // Unknown fields are ignored, and an array gives command and timeout by position. UINT64_MAX is
  // capped at 946080000 seconds before the conversion to a signed type, where it would otherwise
  // turn negative. Zero is a real limit that expires at once, not a way to switch the limit off.
  const Case cases[] = {
      {args({{"timeout_seconds", 1}}), "ERROR invalid arguments: missing field `command`"},
      {args({{"command", "true"}, {"timeout_seconds", nullptr}}),
       "ERROR invalid arguments: invalid type: null, expected a non-negative integer for `timeout_seconds`"},
      {args({{"command", "true"}, {"timeout_seconds", -1}}),
       "ERROR invalid arguments: invalid value: integer `-1`, expected a non-negative integer for `timeout_seconds`"},
      {args({{"command", "true"}, {"timeout_seconds", 1.5}}),
       "ERROR invalid arguments: invalid type: floating point `1.5`, expected a non-negative integer for "
       "`timeout_seconds`"},
      {args({{"command", "true"}, {"timeout_seconds", "5"}}),
       "ERROR invalid arguments: invalid type: string \"5\", expected a non-negative integer for `timeout_seconds`"},
      {args({{"command", "echo hi"}, {"extra", true}}), "hi"},
      {nlohmann::json::array({"echo by position", 5}), "by position"},
      {args({{"command", "echo big"}, {"timeout_seconds", UINT64_MAX}}), "big"},
      {args({{"command", "sleep 5"}, {"timeout_seconds", 0}}),
       "Command timed out after 0 seconds. Use timeout_seconds parameter for long-running commands."},
  };
  for (const auto& c : cases) {
    const auto result = call_tool(tool, c.arguments);
    EXPECT_EQ(result ? result->content : "ERROR " + result.error().message(), c.text) << c.arguments.dump();
  }
}

// The lines of `env` output that set `name`.
std::vector<std::string> settings_of(const std::string& env_output, const std::string& name) {
  std::vector<std::string> found;
  std::size_t start = 0;
  // Without a final line feed, end becomes the size and start moves one past it, which ends the
  // loop: for "A=1" start goes from 0 to 4.
  while (start <= env_output.size()) {
    const auto end = std::min(env_output.find('\n', start), env_output.size());
    const auto line = env_output.substr(start, end - start);
    // The equals sign keeps a longer name with the same beginning from matching.
    if (line.starts_with(name + "=")) found.push_back(line);
    start = end + 1;
  }
  return found;
}

TEST_F(ShellTest, VariablesWithheldFromChildrenAreNotInheritedOthersAre) {
  using Variable = zarn::test::ScopedEnvironmentVariable;
  const Variable key("ZARN_SHELL_TEST_KEY", "sk-shell-secret");
  const Variable second("ZARN_SHELL_TEST_SECOND_KEY", "sk-second");
  const Variable kept("ZARN_SHELL_TEST_KEPT", "visible");

  struct Case {
    std::vector<std::string> withheld;
    std::vector<std::string> key;
    std::vector<std::string> second_key;
  };
  // The first case shows that both variables get through when nothing is withheld; without it,
  // their absence in the second would prove little.
  const Case cases[] = {
      {{}, {"ZARN_SHELL_TEST_KEY=sk-shell-secret"}, {"ZARN_SHELL_TEST_SECOND_KEY=sk-second"}},
      // Names no environment holds are passed over rather than failing the call.
      {{"ZARN_SHELL_TEST_KEY", "", "A=B", "ZARN_SHELL_TEST_NEVER_SET", "ZARN_SHELL_TEST_SECOND_KEY"}, {}, {}},
  };
  for (const auto& c : cases) {
    platform::process::withhold_from_children(c.withheld);
    const auto result = call_tool(tool, args({{"command", "env"}}));
    // The list belongs to the process, not to the call. It is cleared before the assertions, since
    // a failed ASSERT leaves the test at once and later tests would inherit the list.
    platform::process::withhold_from_children({});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_FALSE(result->is_error) << result->content;
    EXPECT_EQ(settings_of(result->content, "ZARN_SHELL_TEST_KEY"), c.key);
    EXPECT_EQ(settings_of(result->content, "ZARN_SHELL_TEST_SECOND_KEY"), c.second_key);
    EXPECT_EQ(settings_of(result->content, "ZARN_SHELL_TEST_KEPT"), std::vector<std::string>{"ZARN_SHELL_TEST_KEPT=visible"});
    EXPECT_FALSE(settings_of(result->content, "PATH").empty());
  }
}

TEST_F(ShellTest, MissingWorkingDirectoryFailsToSpawn) {
  const ShellTool lost{w / "missing"};
  const auto result = call_tool(lost, args({{"command", "true"}}));
  ASSERT_FALSE(result);
  // Only the two ends of the message are compared, because the shell's path between them depends
  // on the machine. The shell exists; it is the working directory that cannot be entered.
  EXPECT_TRUE(result.error().message().starts_with("tool execution failed: failed to spawn shell '"))
      << result.error().message();
  EXPECT_TRUE(result.error().message().ends_with("No such file or directory (os error 2)"))
      << result.error().message();
}

TEST_F(ShellTest, StopEndsTheCommand) {
  std::stop_source stop;
  ToolCallContext context;
  // Nothing runs yet: the command starts when the operation is invoked below.
  auto operation = tool.call(args({{"command", "sleep 30"}}), context);
  // Declared after stop, so it is joined before the source it refers to is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto result = operation(stop.get_token());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A stop gives a ToolError, unlike a timeout, which gives a response with is_error set.
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace zarn::tools::builtin
