// The replay of a tool round against the same round shown live: the box and the summary row
// must read alike, as both come from the shared result text.
#include "tui/app/replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/builtin/catalogue.hpp"
#include "tui/app/app_test_support.hpp"

namespace zarn::tui::app {
namespace {

using core::agent::testing::ScriptedTool;
using core::agent::testing::tool_call_item;
using ::testing::HasSubstr;
using ::testing::Not;

std::string numbered_lines(int count, std::string_view ending) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + std::string(ending);
  return text;
}

// From the box's first rule to the end of the summary row; empty when there is no summary row.
std::string box_and_summary(const std::string& shown) {
  const std::size_t summary = shown.find("⎿");
  if (summary == std::string::npos) return {};
  const std::size_t rule = shown.find("    ─");
  const std::size_t start = rule < summary ? rule : shown.rfind('\n', summary) + 1;
  return shown.substr(start, shown.find('\n', summary) + 1 - start);
}

// Arguments every built-in tool reads, and whose call no guard stops.
constexpr std::string_view kArguments =
    R"({"command":"ls","url":"http://h/","file_path":"notes.txt","path":".","pattern":"x","content":"c",)"
    R"("old_string":"a","new_string":"b","name":"s"})";

// The conversation as a resume takes it from the session's file.
std::vector<llm::ChatMessage> resumed(App& app) {
  app.meeting->wait_for_saves();
  auto conversation = app.meeting->resume(app.meeting->session_id());
  EXPECT_TRUE(conversation.has_value()) << (conversation ? "" : conversation.error().message());
  if (!conversation) return {};
  return {conversation->begin(), conversation->end()};
}

// A session in which alice calls `tool` once; the tool sends `progress` as its progress lines
// and returns `content`.
class ToolRound : public test_support::SessionFixture {
 public:
  ToolRound(const std::string& tool, std::vector<std::string> progress, std::string content) {
    seat("alice", {{.items = {tool_call_item("call_1", tool, std::string(kArguments))}},
                   test_support::says("Done.")});
    auto scripted = std::make_unique<ScriptedTool>(
        tool, false, [progress, content](const nlohmann::json&, const tools::ToolCallContext& context) {
          if (auto sender = context.progress) {
            for (const auto& line : progress) static_cast<void>(sender->send(line));
          }
          return core::agent::testing::respond(content);
        });
    tools::register_tool(*agents().agents["alice"].tool_set, {.name = tool, .description = "d", .parameters = {}},
                         std::move(scripted));
    open();
  }
  std::string live() {
    type("@alice go");
    press(platform::terminal::Key::Enter);
    run_until_idle();
    return screen();
  }
  std::string replayed() {
    replay_transcript(app(), resumed(app()));
    return screen();
  }
};

TEST(ReplayAgainstLive, ABoxedResultReadsAsItDidLive) {
  struct Case {
    std::string tool;
    std::vector<std::string> progress;
    std::string content;
    bool cut = false;
  };
  const Case cases[] = {
      {"mcp__files_list", {}, numbered_lines(250, "\r\n"), true},
      {"mcp__files_list", {}, numbered_lines(200, "\n")},
      {"fetch_url", {}, "# Title\n\nbody"},
      {"shell", {"one", "two"}, "one\ntwo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + std::to_string(c.content.size()));
    ToolRound round(c.tool, c.progress, c.content);
    const std::string shown_live = box_and_summary(round.live());
    ASSERT_THAT(shown_live, ::testing::HasSubstr("    ─")) << "no box shown live";
    EXPECT_EQ(shown_live.find("    ... (50 more lines omitted)\n") != std::string::npos, c.cut) << shown_live;
    EXPECT_EQ(box_and_summary(round.replayed()), shown_live);
  }
}

// The catalogue says which tools a replay boxes; those are the tools whose output showed live.
// run_agent is left out: live its progress lines are the sub-agent's answer, which a replay does
// not box.
TEST(ReplayAgainstLive, TheCatalogueBoxesWhatShowedLive) {
  std::vector<std::string> names{"mcp__files_list"};
  for (const auto& facts : tools::builtin::builtin_tool_facts()) {
    if (facts.name != tools::builtin::kRunAgent) names.emplace_back(facts.name);
  }
  for (const std::string& tool : names) {
    SCOPED_TRACE(tool);
    ToolRound round(tool, {"one", "two"}, "one\ntwo");
    const std::string shown_live = box_and_summary(round.live());
    ASSERT_THAT(shown_live, ::testing::HasSubstr("⎿  done")) << "the call did not finish";
    EXPECT_EQ(shown_live.find("    one\n    two\n") != std::string::npos, tools::builtin::shows_output_box(tool));
    EXPECT_EQ(box_and_summary(round.replayed()), shown_live);
  }
}

// A result a tool gave in the words the engine uses for calls it did not run is the tool's own:
// replayed, it reads as it showed live, with its output and summary, never as a denial.
TEST(ReplayAgainstLive, AToolsResultInTheEnginesWordsReadsAsItDidLive) {
  struct Case {
    std::string tool;
    std::string content;
  };
  const Case cases[] = {
      {"shell", "User denied execution of shell."},
      {"mcp__srv_check", "Tool denied: by the server"},
      {"mcp__srv_check", "Tool denied by rule."},
      {"mcp__srv_check", "User aborted the current operation."},
      {"shell", "User cancelled execution of shell."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + ": " + c.content);
    ToolRound round(c.tool, {c.content}, c.content);
    const std::string shown_live = box_and_summary(round.live());
    ASSERT_THAT(shown_live, HasSubstr("    " + c.content + "\n")) << "its output did not show live";
    ASSERT_THAT(shown_live, HasSubstr("⎿  done"));
    const std::string replayed = round.replayed();
    EXPECT_EQ(box_and_summary(replayed), shown_live);
    EXPECT_THAT(replayed, Not(HasSubstr("✗")));
  }
}

// A write_file call the engine did not run, ended live in the given way; replayed, it reads as it
// did live (the denial or the consent prompt's answer, and the error the model got), never as
// done.
TEST(ReplayAgainstLive, ACallThatDidNotRunReadsAsItDidLive) {
  enum class End { Denied, Aborted, DeniedByRule, DeniedByBareRule };
  struct Case {
    const char* name;
    End end;
    std::string expected;  // of the rows after the call's diff
  };
  const Case cases[] = {
      {"denied", End::Denied, "  ✗ Denied\n     ⎿  error: User denied execution of write_file.\n\n"},
      {"aborted", End::Aborted, "  ✗ Aborted\n"},
      {"rule", End::DeniedByRule, "  ✗ Denied: not here\n"},
      {"bare rule", End::DeniedByBareRule, "  ✗ Denied: Denied by rule.\n"},
  };
  // From the call's diff (its row shows the label, which a replay does not know) to the answer
  // after the round, or to the end of a run that ended there.
  const auto call_rows = [](const std::string& shown) {
    const std::size_t row = shown.find("⚡");
    if (row == std::string::npos) return std::string();
    const std::size_t start = shown.find('\n', row) + 1;
    const std::size_t end = std::min(shown.find("  Done."), shown.find("  ✗ User aborted"));
    return shown.substr(start, end - start);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::SessionFixture session;
    session.seat("alice", {{.items = {tool_call_item("call_1", "write_file", R"({"file_path":"notes.txt","content":"c"})")}},
                           test_support::says("Done.")});
    auto scripted = std::make_unique<ScriptedTool>(
        "write_file", true, [](const nlohmann::json&, const tools::ToolCallContext&) { return core::agent::testing::respond("written"); });
    const ScriptedTool* tool = scripted.get();
    core::agent::Agent& agent = session.agents().agents["alice"];
    tools::register_tool(*agent.tool_set, {.name = "write_file", .description = "d", .parameters = {}}, std::move(scripted));
    agent.approval_mode = config::ApprovalMode::Suggest;
    if (c.end == End::DeniedByRule) agent.rules.deny.push_back({.tool = "write_file", .pattern = {}, .reason = "not here"});
    if (c.end == End::DeniedByBareRule) agent.rules.deny.push_back({.tool = "write_file", .pattern = {}, .reason = {}});
    session.open();
    session.type("@alice go");
    session.press(platform::terminal::Key::Enter);
    session.run_until([&] { return session.app().approval.has_value() || !session.app().busy(); });
    if (c.end == End::Denied) session.press(platform::terminal::Key::Esc);
    if (c.end == End::Aborted) session.press(platform::terminal::char_event(U'c', platform::terminal::Modifier::Ctrl));
    session.run_until_idle();
    EXPECT_TRUE(tool->calls().empty()) << "the call ran";
    const std::string live = call_rows(session.screen());
    ASSERT_TRUE(live.ends_with(c.expected)) << ::testing::PrintToString(live);

    replay_transcript(session.app(), resumed(session.app()));
    const std::string replayed = session.screen();
    EXPECT_EQ(call_rows(replayed), live);
    EXPECT_THAT(replayed, Not(HasSubstr("⎿  done")));
  }
}

}  // namespace
}  // namespace zarn::tui::app
