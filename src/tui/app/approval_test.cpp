#include "tui/app/widgets/approval.hpp"
#include "tui/app/widgets/approval_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/agent/scripted_run_test_support.hpp"
#include "platform/runtime/oneshot.hpp"
#include "tools/tool_set.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/draw_test_support.hpp"
#include "tui/app/keys.hpp"
#include "tui/app/widgets/approval_test_support.hpp"
#include "tui/app/widgets/transcript_test_support.hpp"
#include "platform/terminal/inline_terminal.hpp"

// The approval prompt in a session, driven through the App's keys, ticks and drawing; the
// widget alone is tested beside it (widgets/approval_test.cpp).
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
    const std::vector<std::string> lines = TranscriptProbe::queued_text(session.app().transcript);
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


}  // namespace
}  // namespace zarn::tui::app
