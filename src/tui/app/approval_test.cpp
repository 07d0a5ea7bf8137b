#include "tui/app/approval.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <string>
#include <vector>

#include "core/agent/test_support.hpp"
#include "platform/runtime/oneshot.hpp"
#include "tools/tool_set.hpp"
#include "tui/app/app_test_support.hpp"
#include "tui/app/draw.hpp"
#include "tui/app/keys.hpp"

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

ApprovalCall call(std::string tool, std::string arguments, bool offer_always = true,
                  std::optional<std::string> reason = std::nullopt) {
  core::ApprovalRequest request{.tool_name = tool, .arguments = std::move(arguments), .reason = std::move(reason),
                                .responder = {}, .allow_always = offer_always};
  return approval_call(request, tool);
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

TEST(ApprovalScope, WhatAnAlwaysAnswerCovers) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* scope;
  };
  const Case cases[] = {
      {"shell", R"({"command":"ls -l && git status"})", "ls, git status"},
      {"shell", R"j({"command":"echo $(whoami)"})j", "shell"},  // cannot be seen through
      {"shell", "not json", "shell"},
      {"fetch_url", R"({"url":"https://user@example.com:8080/x"})", "example.com"},
      {"fetch_url", R"({"url":"not a url"})", "fetch_url"},
      {"write_file", R"({"file_path":"a.txt"})", "write_file"},
  };
  for (const Case& c : cases) EXPECT_EQ(always_approve_scope(c.tool, c.tool, c.arguments), c.scope) << c.arguments;
  // Any other tool, an MCP one among them, offers the label it is shown with.
  EXPECT_EQ(always_approve_scope("mcp__files_read", "mcp:files/read", "{}"), "mcp:files/read");
}

TEST(ApprovalPromptLines, ShellRequestWithAReason) {
  auto [responder, receiver] = channel();
  ApprovalPrompt prompt = show_approval(call("shell", R"({"command":"ls -l && git status"})", true, "outside the rules"),
                                        std::move(responder));
  EXPECT_THAT(texts(render_approval_prompt(prompt)),
              ::testing::ElementsAre("", "  ⚡ shell(command=\"ls -l && git status\") — approve?",
                                     "    Reason: outside the rules", "", " › Yes, proceed  (y)",
                                     "   Yes, always approve \"ls, git status\" this session  (a)",
                                     "   No, skip this tool  (n)", "",
                                     "  Press shortcut key or Enter to confirm, Esc to deny"));
  EXPECT_EQ(approval_prompt_height(prompt), 10);

  auto [other, other_receiver] = channel();
  ApprovalPrompt plain = show_approval(call("write_file", "[1]", false), std::move(other));
  const auto lines = texts(render_approval_prompt(plain));
  EXPECT_EQ(lines[1], "  ⚡ write_file() — approve?");  // arguments that are no object: empty parentheses
  EXPECT_EQ(lines.size(), 7u);
  EXPECT_EQ(approval_prompt_height(plain), 8);
}

class ApprovalKeys : public ::testing::Test {
 protected:
  // Shows the first request; each further one waits behind it.
  core::ApprovalAnswerReceiver ask(ApprovalCall request) {
    auto [responder, receiver] = channel();
    if (prompt) {
      queue_approval(*prompt, std::move(request), std::move(responder));
    } else {
      prompt = show_approval(std::move(request), std::move(responder));
    }
    return std::move(receiver);
  }
  void press(platform::terminal::KeyEvent key) { handle_approval_key(prompt, key, transcript); }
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
  press(char_event(U'a', Modifier::Alt));  // a shortcut with any modifiers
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

// A run asks, the prompt replaces the input box and takes the keys, and the answer reaches the
// run: the tool runs and the agent's answer follows.
class ApprovalInSession : public ::testing::Test, protected test_support::SessionFixture {};

TEST_F(ApprovalInSession, TheAnswerReachesTheWaitingRun) {
  using core::agent::testing::tool_call_item;
  seat("alice", {{.items = {tool_call_item("call_1", "deploy", R"({"target":"prod"})")}}, test_support::says("Deployed.")});
  auto tool = std::make_unique<core::agent::testing::ScriptedTool>(
      "deploy", true, [](const nlohmann::json&, const tools::ToolCallContext&) {
        return core::agent::testing::respond("ok");
      });
  const auto* deploy = tool.get();
  core::agent::Agent& agent = app().setup.agents["alice"];
  tools::register_tool(*agent.tool_set, {.name = "deploy", .description = "d", .parameters = {}}, std::move(tool));
  agent.approval_mode = config::ApprovalMode::Suggest;
  open();
  type("@alice ship it");
  press(Key::Enter);

  ASSERT_NO_FATAL_FAILURE(run_until([&] { return app().approval.has_value(); }));
  EXPECT_EQ(app().approval->current->tool, "deploy (scripted)");  // the tool's label
  EXPECT_EQ(viewport_height(app(), 80), 1 + approval_prompt_height(*app().approval));
  type("x");  // no key reaches the editor
  EXPECT_EQ(app().textarea.text(), "");
  type("y");
  EXPECT_FALSE(app().approval.has_value());
  ASSERT_NO_FATAL_FAILURE(run_until_idle());
  EXPECT_EQ(deploy->calls().size(), 1u);
  EXPECT_THAT(screen(), ::testing::AllOf(HasSubstr("  ✓ Approved"), HasSubstr("Deployed.")));
}

}  // namespace
}  // namespace zarn::tui::app
