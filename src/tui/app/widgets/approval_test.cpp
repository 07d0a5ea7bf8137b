/*
 * Builds approval requests by hand, shows them with show_approval, and checks either the rendered
 * lines or the answers that keys send. The ApprovalPromptLines cases render at a fixed width and
 * compare plain text. The ApprovalKeys cases pass key events to handle_approval_key, which works
 * on one optional prompt that empties once its last request is answered. Every request has a
 * oneshot channel of its own: the responder goes into the prompt and the test keeps the receiver,
 * so it can tell which request got which answer.
 */
#include "tui/app/widgets/approval.hpp"
#include "tui/app/widgets/approval_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/runtime/oneshot.hpp"
#include "tui/app/widgets/approval_test_support.hpp"
#include "tui/app/widgets/transcript_test_support.hpp"

// The prompt as a widget: its lines, its keys and the answers they send, without a session;
// app/approval_test.cpp drives it through the App.
namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using platform::terminal::Modifier;
using ::testing::HasSubstr;
using test_support::long_command;
using test_support::texts;

using Channel = std::pair<core::ApprovalResponder, core::ApprovalAnswerReceiver>;

Channel channel() { return platform::runtime::make_oneshot<ApprovalAnswer>(); }

// A request as the engine sends it: the label and scope are the engine's, worked out before.
ApprovalCall call(std::string tool, std::string arguments, bool offer_always = true,
                  std::optional<std::string> reason = std::nullopt, std::string scope = "") {
  // Parsed before the request is built, because `arguments` is moved into it below; the raw text
  // and the parsed form then come from the same string.
  core::ParsedArguments parsed = core::parse_call_arguments(arguments);
  core::ApprovalRequest request{.tool_name = tool, .label = tool, .arguments = std::move(arguments),
                                .scope = scope.empty() ? tool : std::move(scope), .reason = std::move(reason),
                                .responder = {}, .allow_always = offer_always, .parsed = std::move(parsed)};
  return approval_call(request);
}

// The answer a request's run received, or nothing when none was sent yet.
std::optional<ApprovalAnswer> received(core::ApprovalAnswerReceiver& receiver) {
  // Asks without waiting, so a test can look between two keys; an unsuccessful try reads as
  // nullopt.
  auto answer = receiver.try_recv();
  return answer ? std::optional(*answer) : std::nullopt;
}

// The prompt shows the engine's label and scope as they came, even where it could tell otherwise.
TEST(ApprovalPromptLines, ShowTheLabelAndScopeOfTheRequest) {
  auto [responder, receiver] = channel();
  const core::ApprovalRequest request{.tool_name = "files__write",
                                      .label = "mcp:files/write",
                                      .arguments = R"({"path":"a.txt"})",
                                      .scope = "the scope the chain chose",
                                      .responder = {},
                                      .allow_always = true,
                                      .parsed = core::parse_call_arguments(R"({"path":"a.txt"})")};
  const ApprovalCall shown = approval_call(request);
  EXPECT_EQ(shown.tool, "mcp:files/write");
  EXPECT_EQ(shown.scope, "the scope the chain chose");
  ApprovalPrompt prompt = show_approval(shown, std::move(responder), {});
  const auto lines = texts(render_approval_prompt(prompt, 80));
  // Row 0 is the blank line above the header. Without a reason the answers start at row 3, after a
  // second blank line, which puts the "always" answer at row 4.
  EXPECT_EQ(lines[1], "  ⚡ mcp:files/write(path=\"a.txt\") — approve?");
  EXPECT_EQ(lines[4], "   Yes, always approve \"the scope the chain chose\" this session  (a)");
}

TEST(ApprovalPromptLines, ShellRequestWithAReason) {
  auto [responder, receiver] = channel();
  ApprovalPrompt prompt = show_approval(
      call("shell", R"({"command":"ls -l && git status"})", true, "outside the rules", "ls, git status"),
      std::move(responder), {});
  EXPECT_THAT(texts(render_approval_prompt(prompt, 80)),
              ::testing::ElementsAre("", "  ⚡ shell(command=\"ls -l && git status\") — approve?",
                                     "    Reason: outside the rules", "", " › Yes, proceed  (y)",
                                     "   Yes, always approve \"ls, git status\" this session  (a)",
                                     "   No, skip this tool  (n)", "",
                                     "  Press shortcut key or Enter to confirm, Esc to deny"));
  // The nine rows above and one more for the border over the prompt.
  EXPECT_EQ(approval_prompt_height(prompt, 80), 10);

  // The first responder was moved into its prompt, so this one needs a channel of its own. Without
  // a reason and an "always" answer two of the nine rows go, which leaves 7, or 8 with the border.
  auto [other, other_receiver] = channel();
  ApprovalPrompt plain = show_approval(call("write_file", "[1]", false), std::move(other), {});
  const auto lines = texts(render_approval_prompt(plain, 80));
  EXPECT_EQ(lines[1], "  ⚡ write_file() — approve?");  // arguments that are no object: empty parentheses
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(approval_prompt_height(plain, 80), 8);
}

// Keeps one prompt and one transcript through a test's whole key sequence. Once the prompt has
// emptied, the next ask() shows its request at once instead of queueing it.
class ApprovalKeys : public ::testing::Test {
 protected:
  // Shows the first request; each further one waits behind it.
  core::ApprovalAnswerReceiver ask(ApprovalCall request) {
    auto [responder, receiver] = channel();
    if (prompt) {
      queue_approval(*prompt, std::move(request), std::move(responder));
    } else {
      prompt = show_approval(std::move(request), std::move(responder), {});
    }
    // A structured binding is not moved implicitly on return, so the move is spelled out.
    return std::move(receiver);
  }
  // Hands over the optional itself rather than the prompt inside it, so that the last answer can
  // empty it.
  void press(platform::terminal::KeyEvent key) { handle_approval_key(prompt, key, transcript, {}); }
  // The transcript rows the answers queued since the last look, one per line.
  std::string written() {
    std::string out;
    for (const std::string& row : TranscriptProbe::queued_text(transcript)) out += row + "\n";
    // Clears what was just read; otherwise a later check could be met by rows that an earlier
    // answer wrote.
    transcript.take();
    return out;
  }

  std::optional<ApprovalPrompt> prompt;
  Transcript transcript;
};

TEST_F(ApprovalKeys, ShortcutsAndTheSelection) {
  auto first = ask(call("shell", R"({"command":"ls"})", false));
  // Only yes (row 0) and no (row 1) are offered, so a single Up or Down is enough to wrap.
  ASSERT_EQ(prompt->options.size(), 2u);
  press(char_event(U'a'));  // not offered: nothing happens
  EXPECT_EQ(received(first), std::nullopt);
  press(key_event(Key::Up));  // wraps to the last row
  EXPECT_EQ(prompt->selected, 1u);
  press(key_event(Key::Down));  // and back to the first
  EXPECT_EQ(prompt->selected, 0u);
  // Up from row 0 selects the denial on row 1, and Enter sends the answer of the selected row.
  press(key_event(Key::Up));
  press(key_event(Key::Enter));
  EXPECT_EQ(received(first), ApprovalAnswer::Deny);
  EXPECT_FALSE(prompt.has_value());
  EXPECT_THAT(written(), HasSubstr("  ✗ Denied"));

  auto second = ask(call("shell", R"({"command":"ls"})"));
  press(char_event(U'a', Modifier::Alt));  // shortcuts count only without Control and Alt
  press(char_event(U'a', Modifier::Ctrl));
  EXPECT_EQ(received(second), std::nullopt);
  press(char_event(U'a'));
  EXPECT_EQ(received(second), ApprovalAnswer::ApproveAlways);
  EXPECT_THAT(written(), HasSubstr("  ✓ Approved (for session)"));

  auto third = ask(call("write_file", "{}"));
  press(char_event(U'y', {}, platform::terminal::KeyKind::Release));  // only presses count
  press(key_event(Key::F5));
  EXPECT_TRUE(prompt.has_value());
  // Row 0, the approval, is still selected here: Esc denies whatever the selection is.
  press(key_event(Key::Esc));
  EXPECT_EQ(received(third), ApprovalAnswer::Deny);
}

// Waiting requests behave as a stack: with a on show and b, then c queued behind it, they come up
// as a, c, b.
TEST_F(ApprovalKeys, WaitingRequestsComeNewestFirst) {
  auto shown = ask(call("write_file", R"({"file_path":"a"})"));
  auto older = ask(call("write_file", R"({"file_path":"b"})"));
  auto newer = ask(call("write_file", R"({"file_path":"c"})"));
  // Moves the selection to row 1 for two checks: `y` approves although another row is selected,
  // and the next request does not inherit the selection.
  press(key_event(Key::Down));
  press(char_event(U'y'));
  EXPECT_EQ(received(shown), ApprovalAnswer::Approve);
  ASSERT_TRUE(prompt && prompt->current);
  EXPECT_EQ(prompt->current->arguments, R"({"file_path":"c"})");
  EXPECT_EQ(prompt->selected, 0u);  // a new request starts on its first row
  press(char_event(U'n'));
  EXPECT_EQ(received(newer), ApprovalAnswer::Deny);
  EXPECT_EQ(prompt->current->arguments, R"({"file_path":"b"})");
  press(char_event(U'y'));
  EXPECT_EQ(received(older), ApprovalAnswer::Approve);
  EXPECT_FALSE(prompt.has_value());
}

TEST_F(ApprovalKeys, CtrlCAbortsEveryRequestWithOneLine) {
  auto shown = ask(call("write_file", "{}"));
  auto a = ask(call("write_file", "{}"));
  auto b = ask(call("write_file", "{}"));
  press(char_event(U'C', Modifier::Ctrl));  // an upper-case C is no abort: no shortcut either
  EXPECT_EQ(received(shown), std::nullopt);
  press(char_event(U'c', Modifier::Ctrl));
  // One key answers the request on show and both waiting ones, each through its own channel.
  EXPECT_EQ(received(shown), ApprovalAnswer::Abort);
  EXPECT_EQ(received(a), ApprovalAnswer::Abort);
  EXPECT_EQ(received(b), ApprovalAnswer::Abort);
  EXPECT_FALSE(prompt.has_value());
  const std::string lines = written();
  EXPECT_THAT(lines, HasSubstr("  ✗ Aborted"));
  // First and last match coincide when the word occurs once. The check before this one rules out
  // that both are npos.
  EXPECT_EQ(lines.find("Aborted"), lines.rfind("Aborted"));
}

TEST_F(ApprovalKeys, AnAnswerToARunThatEndedIsLost) {
  auto receiver = ask(call("write_file", "{}"));
  { auto gone = std::move(receiver); }
  // The inner scope has destroyed the receiver, so nobody can get this answer; the prompt must
  // still close and the transcript must still record it.
  press(char_event(U'y'));
  EXPECT_FALSE(prompt.has_value());
  EXPECT_THAT(written(), HasSubstr("  ✓ Approved"));
}

// What the prompt gives up first when its room is short, at 40 columns.
TEST(ApprovalPromptLines, GiveWayBlankLinesFirstThenTheHeader) {
  auto [responder, receiver] = channel();
  ApprovalPrompt prompt = show_approval(
      call("shell", nlohmann::json{{"command", long_command()}}.dump(), false, "outside the rules"),
      std::move(responder), {});
  // The height without a limit, from which the first two rooms are derived: 3 blank lines, 11
  // header rows, 1 reason row, 2 answers and 2 hint rows make 19.
  const std::size_t whole = render_approval_prompt(prompt, 40).size();
  struct Room {
    std::size_t rows;
    std::vector<std::string> tail;  // the last rows
    // How many rows of the wrapped call should be left at this height.
    std::size_t header_rows;
  };
  const std::vector<std::string> answers = {" › Yes, proceed  (y)", "   No, skip this tool  (n)"};
  const std::vector<std::string> hint = {"  Press shortcut key or Enter to", "  confirm, Esc to deny"};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // At 16 rows just the 3 blank lines are gone. At 7 the header is down to 2 rows beside the
  // reason, the answers and the hint, and at 6 to one. At 4 the hint is cut to one row and the
  // reason is dropped, leaving header, 2 answers and hint. At 1 the answers alone remain.
  const Room rooms[] = {
      {whole, with(with(answers, {""}), hint), 11},
      {whole - 3, with(answers, hint), 11},
      {7, with(answers, hint), 2},
      {6, with(answers, hint), 1},
      {4, with(answers, {"  Press shortcut key or Enter to…"}), 1},
      {1, answers, 0},
  };
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.rows);
    const std::vector<std::string> lines = texts(render_approval_prompt(prompt, 40, room.rows));
    // The answers are never dropped, so a room of 1 row still gives 2 lines.
    EXPECT_EQ(lines.size(), std::max(room.rows, answers.size()));
    // Must stop the test on failure: the iterator arithmetic below would otherwise reach before
    // the first line.
    ASSERT_GE(lines.size(), room.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(room.tail.size()), lines.end()),
              room.tail);
    // Header rows start with the glyph or, when wrapped, with five spaces of indent. The reason
    // has four spaces, unselected answers three and the hint two, so none of them is counted.
    const auto header_rows = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("  ⚡ ") || line.starts_with("     ");
    });
    EXPECT_EQ(static_cast<std::size_t>(header_rows), room.header_rows);
  }
}

}  // namespace
}  // namespace zarn::tui::app
