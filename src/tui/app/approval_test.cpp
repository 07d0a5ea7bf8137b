#include "tui/app/approval.hpp"
#include "tui/app/approval_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/agent/test_support.hpp"
#include "platform/runtime/oneshot.hpp"
#include "tools/tool_set.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/draw.hpp"
#include "tui/app/keys.hpp"
#include "platform/terminal/inline_terminal.hpp"

namespace zarn::tui::app {
namespace {

using core::ApprovalAnswer;
using platform::terminal::char_event;
using platform::terminal::Key;
using platform::terminal::key_event;
using platform::terminal::Modifier;
using ::testing::HasSubstr;

using Channel = std::pair<core::ApprovalResponder, core::ApprovalAnswerReceiver>;

Channel channel() { return platform::runtime::make_oneshot<ApprovalAnswer>(); }

// A request as the engine sends it: the label and scope are the engine's, worked out before.
ApprovalCall call(std::string tool, std::string arguments, bool offer_always = true,
                  std::optional<std::string> reason = std::nullopt, std::string scope = "") {
  core::ParsedArguments parsed = core::parse_call_arguments(arguments);
  core::ApprovalRequest request{.tool_name = tool, .label = tool, .arguments = std::move(arguments),
                                .scope = scope.empty() ? tool : std::move(scope), .reason = std::move(reason),
                                .responder = {}, .allow_always = offer_always, .parsed = std::move(parsed)};
  return approval_call(request);
}

std::vector<std::string> texts(const std::vector<render::StyledLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text());
  return out;
}

// The answer a request's run received, or nothing when none was sent yet.
std::optional<ApprovalAnswer> received(core::ApprovalAnswerReceiver& receiver) {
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
  EXPECT_EQ(approval_prompt_height(prompt, 80), 10);

  auto [other, other_receiver] = channel();
  ApprovalPrompt plain = show_approval(call("write_file", "[1]", false), std::move(other), {});
  const auto lines = texts(render_approval_prompt(plain, 80));
  EXPECT_EQ(lines[1], "  ⚡ write_file() — approve?");  // arguments that are no object: empty parentheses
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(approval_prompt_height(plain, 80), 8);
}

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
    return std::move(receiver);
  }
  void press(platform::terminal::KeyEvent key) { handle_approval_key(prompt, key, transcript, {}); }
  // The transcript rows the answers queued since the last look, one per line.
  std::string written() {
    std::string out;
    for (const std::string& row : transcript.queued_text()) out += row + "\n";
    transcript.take();
    return out;
  }

  std::optional<ApprovalPrompt> prompt;
  Transcript transcript;
};

TEST_F(ApprovalKeys, ShortcutsAndTheSelection) {
  auto first = ask(call("shell", R"({"command":"ls"})", false));
  ASSERT_EQ(prompt->options.size(), 2u);
  press(char_event(U'a'));  // not offered: nothing happens
  EXPECT_EQ(received(first), std::nullopt);
  press(key_event(Key::Up));  // wraps to the last row
  EXPECT_EQ(prompt->selected, 1u);
  press(key_event(Key::Down));  // and back to the first
  EXPECT_EQ(prompt->selected, 0u);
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
  press(key_event(Key::Esc));
  EXPECT_EQ(received(third), ApprovalAnswer::Deny);
}

TEST_F(ApprovalKeys, WaitingRequestsComeNewestFirst) {
  auto shown = ask(call("write_file", R"({"file_path":"a"})"));
  auto older = ask(call("write_file", R"({"file_path":"b"})"));
  auto newer = ask(call("write_file", R"({"file_path":"c"})"));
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
  EXPECT_EQ(received(shown), ApprovalAnswer::Abort);
  EXPECT_EQ(received(a), ApprovalAnswer::Abort);
  EXPECT_EQ(received(b), ApprovalAnswer::Abort);
  EXPECT_FALSE(prompt.has_value());
  const std::string lines = written();
  EXPECT_THAT(lines, HasSubstr("  ✗ Aborted"));
  EXPECT_EQ(lines.find("Aborted"), lines.rfind("Aborted"));
}

TEST_F(ApprovalKeys, AnAnswerToARunThatEndedIsLost) {
  auto receiver = ask(call("write_file", "{}"));
  { auto gone = std::move(receiver); }
  press(char_event(U'y'));
  EXPECT_FALSE(prompt.has_value());
  EXPECT_THAT(written(), HasSubstr("  ✓ Approved"));
}

// A run of alice waiting for consent to one call of a scripted tool that needs it.
class WaitingCall {
 public:
  WaitingCall(test_support::SessionFixture& session, std::string tool, std::string arguments) : session_(session) {
    using core::agent::testing::tool_call_item;
    session.seat("alice", {{.items = {tool_call_item("call_1", tool, arguments)}}, test_support::says("Done.")});
    auto scripted = std::make_unique<core::agent::testing::ScriptedTool>(
        tool, true, [](const nlohmann::json&, const tools::ToolCallContext&) { return core::agent::testing::respond("ok"); });
    tool_ = scripted.get();
    core::agent::Agent& agent = session.agents().agents["alice"];
    tools::register_tool(*agent.tool_set, {.name = tool, .description = "d", .parameters = {}}, std::move(scripted));
    agent.approval_mode = config::ApprovalMode::Suggest;
    approvals_ = agent.session_approvals;
    session.open();
    session.type("@alice go");
    session.press(Key::Enter);
    session.run_until([&] { return session.app().approval.has_value(); });
  }

  // Lets the run finish, denying the call if it still waits.
  void finish() {
    if (session_.app().approval) session_.press(Key::Esc);
    session_.run_until_idle();
  }

  std::size_t runs() const { return tool_->calls().size(); }
  const core::SessionApprovals& approvals() const { return *approvals_; }

 private:
  test_support::SessionFixture& session_;
  const core::agent::testing::ScriptedTool* tool_ = nullptr;
  core::SharedSessionApprovals approvals_;
};

// A run asks, the prompt replaces the input box and takes an answer typed alone, and the answer
// reaches the run: the tool runs and the agent's answer follows.
class ApprovalInSession : public ::testing::Test, protected test_support::SessionFixture {};

TEST_F(ApprovalInSession, TheAnswerReachesTheWaitingRun) {
  WaitingCall waiting(*this, "deploy", R"({"target":"prod"})");
  ASSERT_TRUE(app().approval.has_value());
  EXPECT_EQ(app().approval->current->tool, "deploy (scripted)");  // the label the engine sent
  EXPECT_EQ(viewport_height(app(), 80), 1 + approval_prompt_height(*app().approval, 80));
  clock().advance(std::chrono::seconds(1));
  type("y");
  EXPECT_TRUE(app().approval.has_value()) << "held until it has stood alone";
  clock().advance(kHoldAnswer);
  settle_held_approval(app(), clock().now_monotonic());
  EXPECT_FALSE(app().approval.has_value());
  ASSERT_NO_FATAL_FAILURE(waiting.finish());
  EXPECT_EQ(waiting.runs(), 1u);
  EXPECT_THAT(screen(), ::testing::AllOf(HasSubstr("  ✓ Approved"), HasSubstr("Done.")));
}

// The "always" row names the scope the engine chose, and the answer makes the engine remember
// its own keys for the command.
TEST_F(ApprovalInSession, AlwaysRemembersTheScopeShown) {
  WaitingCall waiting(*this, "shell", R"({"command":"git status && npm test"})");
  ASSERT_TRUE(app().approval.has_value());
  ASSERT_EQ(app().approval->options.size(), 3u);
  EXPECT_EQ(app().approval->options[1].label, "Yes, always approve \"git status, npm test\" this session");
  clock().advance(std::chrono::seconds(1));
  type("a");
  clock().advance(kHoldAnswer);
  settle_held_approval(app(), clock().now_monotonic());
  ASSERT_NO_FATAL_FAILURE(waiting.finish());
  EXPECT_EQ(waiting.runs(), 1u);
  EXPECT_TRUE(core::session_approval_contains(waiting.approvals(), "shell:git status"));
  EXPECT_TRUE(core::session_approval_contains(waiting.approvals(), "shell:npm test"));
  EXPECT_THAT(screen(), HasSubstr("  ✓ Approved (for session)"));
}

// Keys typed while the prompt waits: an answer counts only when it stands alone, the rest is
// typing for the editor; times on the session's manual clock from the prompt's appearance.
TEST(ApprovalTypingGuard, AnswersOnlyKeysThatStandAlone) {
  using std::chrono::milliseconds;
  using platform::terminal::KeyEvent;
  struct Step {
    int after_ms;                   // since the step before
    std::optional<KeyEvent> key{};  // none: only time passes
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    const char* answer_line;  // the transcript's line of the answer, or "" while it still waits
    const char* editor = "";
    std::vector<std::string> pending{};
  };
  const auto key = [](char32_t c) { return std::optional(char_event(c)); };
  const auto step_text = [](const char* text) {
    std::vector<Step> steps;
    // At a person's pace: keys as fast as a paste would be collected as one.
    for (const char* c = text; *c != '\0'; ++c) steps.push_back({30, char_event(static_cast<unsigned char>(*c))});
    return steps;
  };
  std::vector<Step> typed_message = step_text("@alice also, what time is it");
  typed_message.push_back({30, key_event(Key::Enter)});
  const Row rows[] = {
      {"alone after 400 ms, acting 300 ms later", {{400, key(U'y')}, {299}}, ""},
      {"alone after 400 ms, acted", {{400, key(U'y')}, {300}}, "  ✓ Approved"},
      {"Enter alone", {{500, key_event(Key::Enter)}, {300}}, "  ✓ Approved"},
      {"Down then Enter alone picks the row", {{500, key_event(Key::Down)}, {0, key_event(Key::Enter)}, {300}},
       "  ✓ Approved (for session)"},
      {"within 400 ms of the prompt", {{399, key(U'y')}, {1000}}, "", "y"},
      {"within 400 ms of the previous key", {{500, key(U'x')}, {399, key(U'n')}, {1000}}, "", "xn"},
      {"a key within 300 ms after it", {{500, key(U'a')}, {299, key(U'l')}, {1000}}, "", "al"},
      {"Ctrl+A is no shortcut", {{500, char_event(U'a', Modifier::Ctrl)}, {1000}}, ""},
      {"Alt+Y is no shortcut", {{500, char_event(U'y', Modifier::Alt)}, {1000}}, ""},
      {"Esc at once", {{0, key_event(Key::Esc)}}, "  ✗ Denied"},
      {"Ctrl+C at once", {{0, char_event(U'c', Modifier::Ctrl)}}, "  ✗ Aborted"},
      {"Esc while an answer is held types the answer", {{500, key(U'y')}, {100, key_event(Key::Esc)}}, "  ✗ Denied",
       "y"},
      {"a typed message queues with its Enter", typed_message, "", "", {"@alice also, what time is it"}},
  };
  for (const Row& row : rows) {
    test_support::SessionFixture session;
    WaitingCall waiting(session, "deploy", "{}");
    ASSERT_TRUE(session.app().approval.has_value()) << row.name;
    session.app().transcript.take();
    for (const Step& step : row.steps) {
      session.clock().advance(milliseconds(step.after_ms));
      settle_held_approval(session.app(), session.clock().now_monotonic());
      if (step.key) session.press_now(*step.key);
    }
    session.settle();
    const std::vector<std::string> lines = session.app().transcript.queued_text();
    const std::string written = lines.empty() ? "" : lines.front();
    EXPECT_EQ(written, row.answer_line) << row.name;
    EXPECT_EQ(session.app().approval.has_value(), std::string_view(row.answer_line).empty()) << row.name;
    EXPECT_EQ(session.app().input.textarea.text(), row.editor) << row.name;
    EXPECT_THAT(session.app().pending_messages, ::testing::ElementsAreArray(row.pending)) << row.name;
    ASSERT_NO_FATAL_FAILURE(waiting.finish()) << row.name;
  }
}

// A held answer shows it waits, on the row it would take.
TEST(ApprovalTypingGuard, AHeldAnswerIsShownPending) {
  test_support::SessionFixture session;
  WaitingCall waiting(session, "deploy", "{}");
  session.clock().advance(std::chrono::seconds(1));
  session.press(char_event(U'n'));
  ASSERT_TRUE(session.app().approval.has_value());
  EXPECT_EQ(held_approval_due(session.app()), session.clock().now_monotonic() + kHoldAnswer);
  const auto lines = texts(render_approval_prompt(*session.app().approval, 80));
  EXPECT_THAT(lines, ::testing::Contains("   No, skip this tool  (n) …"));
  EXPECT_THAT(lines, ::testing::Contains(" › Yes, proceed  (y)"));
  ASSERT_NO_FATAL_FAILURE(waiting.finish());
}

// What is typed while the prompt waits stays in sight below it.
TEST(ApprovalTypingGuard, TypedTextIsShownBelowThePrompt) {
  test_support::SessionFixture session;
  WaitingCall waiting(session, "deploy", "{}");
  const std::uint16_t prompt_only = viewport_height(session.app(), 80);
  session.type("hello");
  EXPECT_EQ(session.app().input.textarea.text(), "hello");
  EXPECT_EQ(viewport_height(session.app(), 80), prompt_only + 3);  // a rule, the input row, a rule
  ASSERT_NO_FATAL_FAILURE(waiting.finish());
}

// 300 characters of shell over two lines, as a model may well send them.
std::string long_command() {
  std::string command = "cd /srv/build\n";
  for (int step = 1; step <= 17; ++step) command += fmt::format("make step_{:02} && ", step);
  command += "make the-end-1";
  EXPECT_EQ(command.size(), 300u);
  return command;
}

// The viewport as the session draws it on a screen of that size.
std::vector<std::string> drawn_viewport(test_support::SessionFixture& session) {
  EXPECT_TRUE(draw_app(session.app(), session.terminal()).has_value());
  const platform::terminal::Rect area = session.terminal().viewport_area();
  platform::terminal::Buffer buffer(platform::terminal::Rect{0, 0, area.width, area.height});
  platform::terminal::Frame frame{buffer.area(), buffer, std::nullopt};
  render_viewport(session.app(), frame);
  std::vector<std::string> rows;
  for (std::uint16_t y = 0; y < area.height; ++y) rows.push_back(buffer.row_text(y));
  return rows;
}

// The header's rows joined again where they were wrapped: every break fell on a space.
std::string header_of(const std::vector<std::string>& rows) {
  const std::string lead = "  ⚡ ";
  const std::string indent(5, ' ');
  auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) { return r.starts_with(lead); });
  if (row == rows.end()) return "";
  std::string header = row->substr(lead.size());
  while (++row != rows.end() && row->starts_with(indent) && !row->starts_with(indent + " ")) {
    header += " " + row->substr(indent.size());
  }
  return header;
}

bool has_row_starting(const std::vector<std::string>& rows, std::string_view start) {
  return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) { return row.starts_with(start); });
}

// The header shows the whole call, a line feed as "⏎", over as many rows as it takes; where the
// viewport cannot hold it all, the header gives way and the answers and the hint stay in sight.
TEST(ApprovalHeader, ShowsTheWholeCallOrKeepsTheAnswersInSight) {
  enum class Header { Whole, Cut, Gone };
  struct Screen {
    std::uint16_t columns;
    std::uint16_t rows;
    Header header;
  };
  const Screen screens[] = {
      {80, 40, Header::Whole}, {60, 40, Header::Whole}, {40, 24, Header::Cut}, {40, 12, Header::Gone}};
  std::string shown = long_command();
  shown.replace(shown.find('\n'), 1, "⏎");
  for (const Screen& screen : screens) {
    SCOPED_TRACE(fmt::format("{}x{}", screen.columns, screen.rows));
    test_support::SessionFixture session;
    session.backend().size = platform::terminal::ScreenSize{screen.columns, screen.rows};
    WaitingCall waiting(session, "shell", nlohmann::json{{"command", long_command()}}.dump());
    const std::vector<std::string> rows = drawn_viewport(session);
    const std::string header = header_of(rows);
    EXPECT_LE(rows.size(), screen.rows / 2u);
    EXPECT_TRUE(has_row_starting(rows, " › Yes, proceed  (y)"));
    EXPECT_TRUE(has_row_starting(rows, "   Yes, always approve \""));
    EXPECT_TRUE(has_row_starting(rows, "   No, skip this tool  (n)"));
    EXPECT_TRUE(has_row_starting(rows, "  Press shortcut key or Enter to"));
    EXPECT_FALSE(rows.back().empty()) << "the last rows are the hint's";
    if (screen.header == Header::Whole) {
      EXPECT_THAT(header, ::testing::EndsWith("(command=\"" + shown + "\") — approve?"));
      EXPECT_THAT(rows, ::testing::Contains(::testing::EndsWith("session  (a)")));
      EXPECT_EQ(rows.back(), "  Press shortcut key or Enter to confirm, Esc to deny");
    } else if (screen.header == Header::Cut) {
      EXPECT_THAT(header, ::testing::EndsWith("…"));
      EXPECT_THAT(header, ::testing::HasSubstr("(command=\"cd /srv/build⏎make step_01"));
      EXPECT_EQ(rows.back(), "  confirm, Esc to deny");
    } else {
      EXPECT_EQ(header, "");
    }
    ASSERT_NO_FATAL_FAILURE(waiting.finish());
  }
}

// A message typed while a long call waits keeps its row below the prompt, which gives way.
TEST(ApprovalHeader, TypedTextKeepsItsRowBelowACutPrompt) {
  test_support::SessionFixture session;
  session.backend().size = platform::terminal::ScreenSize{40, 24};
  WaitingCall waiting(session, "shell", nlohmann::json{{"command", long_command()}}.dump());
  session.type("hello");
  const std::vector<std::string> rows = drawn_viewport(session);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[rows.size() - 2], "› hello");
  EXPECT_TRUE(has_row_starting(rows, "   No, skip this tool  (n)"));
  EXPECT_THAT(header_of(rows), ::testing::EndsWith("…"));
  ASSERT_NO_FATAL_FAILURE(waiting.finish());
}

// What the prompt gives up first when its room is short, at 40 columns.
TEST(ApprovalPromptLines, GiveWayBlankLinesFirstThenTheHeader) {
  auto [responder, receiver] = channel();
  ApprovalPrompt prompt = show_approval(
      call("shell", nlohmann::json{{"command", long_command()}}.dump(), false, "outside the rules"),
      std::move(responder), {});
  const std::size_t whole = render_approval_prompt(prompt, 40).size();
  struct Room {
    std::size_t rows;
    std::vector<std::string> tail;  // the last rows
    std::size_t header_rows;
  };
  const std::vector<std::string> answers = {" › Yes, proceed  (y)", "   No, skip this tool  (n)"};
  const std::vector<std::string> hint = {"  Press shortcut key or Enter to", "  confirm, Esc to deny"};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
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
    EXPECT_EQ(lines.size(), std::max(room.rows, answers.size()));
    ASSERT_GE(lines.size(), room.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(room.tail.size()), lines.end()),
              room.tail);
    const auto header_rows = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("  ⚡ ") || line.starts_with("     ");
    });
    EXPECT_EQ(static_cast<std::size_t>(header_rows), room.header_rows);
  }
}

}  // namespace
}  // namespace zarn::tui::app
