// The replay of a tool round against the same round shown live: the box and the summary row
// must read alike, as both come from the shared result text.
#include "tui/app/replay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/persistence/session_file.hpp"
#include "tools/builtin/catalogue.hpp"
#include "tui/app/app_test_support.hpp"

namespace zarn::tui::app {
namespace {

using core::agent::testing::ScriptedTool;
using core::agent::testing::tool_call_item;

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
    const auto file = core::persistence::build_session_file({"alice"}, "r", project().path(), app().history(),
                                                            std::chrono::system_clock::now(), {});
    replay_transcript(app(), core::persistence::conversation_from(file));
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

}  // namespace
}  // namespace zarn::tui::app
