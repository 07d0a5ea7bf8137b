#include "core/agent/history_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "core/agent/history_view_test_support.hpp"
#include "llm/message_test_support.hpp"

namespace zarn::core::agent {
namespace {

using namespace testing;
using std::chrono::system_clock;

const system_clock::time_point kWritten = system_clock::time_point{} + std::chrono::hours(1000);
const system_clock::time_point kPrepared = kWritten + std::chrono::hours(1);

ChatMessage to_bob_and_carol() {
  ChatMessage whisper = with_whisper_targets(user("secret plan"), {"bob", "carol"});
  whisper.agent_name = "dana";
  whisper.addressee = "bob";
  whisper.created_at = kWritten;
  return whisper;
}

ChatMessage whispered_tool_turn() {
  ChatMessage turn =
      with_whisper_targets(calls("bob", "Checking.", {call("b1", "shell", R"({"command":"ls"})")}), {"carol"});
  turn.created_at = kWritten;
  return turn;
}

ChatMessage whispered_result(std::vector<std::string> targets) {
  return with_whisper_targets(result("shell", "b1", "x"), std::move(targets));
}

// Another agent's turn: text, a read with a limit and a shell call, then both results.
std::vector<ChatMessage> checking_turn(std::string content) {
  return {calls("bob", std::move(content),
                {call("c1", "read_file", R"({"file_path":"a.rs","limit":50})"),
                 call("c2", "shell", R"({"command":"ls"})")}),
          result("read_file", "c1", "fn main"), result("shell", "c2", "x")};
}

struct ViewCase {
  const char* name;
  const char* agent;
  std::vector<ChatMessage> history;
  std::vector<std::string> expected;
  friend void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }
};

class ViewTable : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ViewTable, ShowsTheAgentItsOwnView) {
  EXPECT_EQ(summaries(prepare_agent_history(GetParam().history, GetParam().agent, kPrepared)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ViewTable,
    ::testing::Values(
        ViewCase{"UserWhisperHiddenFromOutsider",
                 "alice",
                 {to_bob_and_carol()},
                 {"user dana: [Whisper to bob, carol] >bob"}},
        ViewCase{"UserWhisperShownToTarget",
                 "carol",
                 {to_bob_and_carol()},
                 {"user dana: secret plan >bob (whisper bob,carol)"}},
        ViewCase{"WhisperedToolTurnHidesCallsAndResults",
                 "alice",
                 {whispered_tool_turn(), whispered_result({"carol"}), whispered_result({"alice"}),
                  result("shell", "b1", "y"), user("next")},
                 {"assistant bob: [Whisper]", "user -: next"}},
        ViewCase{"WhisperedSystemMessagePasses",
                 "alice",
                 {with_whisper_targets(system_message("rules"), {"bob"})},
                 {"system -: rules (whisper bob)"}},
        ViewCase{"EmptyTargetListHidesFromEveryone",
                 "bob",
                 {with_whisper_targets(user("void"), {})},
                 {"user -: [Whisper to ]"}},
        ViewCase{"ForeignToolTurnFolds",
                 "alice",
                 checking_turn("Checking."),
                 {"assistant bob: Checking.\n[Used tool: read_file(\"a.rs\", limit=50)]\n[Used tool: shell(\"ls\")]\n"
                  "[Result from read_file: fn main]\n[Result from shell: x]"}},
        ViewCase{"FoldWithoutTextStartsWithTheCall",
                 "alice",
                 checking_turn(""),
                 {"assistant bob: [Used tool: read_file(\"a.rs\", limit=50)]\n[Used tool: shell(\"ls\")]\n"
                  "[Result from read_file: fn main]\n[Result from shell: x]"}},
        ViewCase{"ArgumentsInKeyOrderFirstWithoutKey",
                 "alice",
                 {calls("bob", "", {call("g", "glob", R"({"pattern":"*.rs","path":"src"})")})},
                 {"assistant bob: [Used tool: glob(\"src\", pattern=\"*.rs\")]"}},
        ViewCase{"ArgumentsNotAnObjectRenderEmpty",
                 "alice",
                 {calls("bob", "", {call("g", "glob", "{bad"), call("h", "glob", R"(["*.rs"])")})},
                 {"assistant bob: [Used tool: glob()]\n[Used tool: glob()]"}},
        ViewCase{
            "NonStringValuesAsCompactJsonQuotesUnescaped",
            "alice",
            {calls("bob", "", {call("s", "shell", R"({"command":"echo \"hi\"","timeout_seconds":5,"x":[1, true]})")})},
            {"assistant bob: [Used tool: shell(\"echo \"hi\"\", timeout_seconds=5, x=[1,true])]"}},
        ViewCase{"ResultWithoutAuthorIsFromTool",
                 "alice",
                 {calls("bob", "", {call("s", "shell", "{}")}),
                  [] {
                    ChatMessage anonymous = result("shell", "s", "x");
                    anonymous.agent_name.reset();
                    return anonymous;
                  }()},
                 {"assistant bob: [Used tool: shell()]\n[Result from tool: x]"}},
        ViewCase{
            "OwnToolTurnStaysStructured",
            "bob",
            checking_turn("Checking."),
            {R"(assistant bob: Checking. [c1:read_file {"file_path":"a.rs","limit":50}; c2:shell {"command":"ls"}])",
             "tool read_file #c1: fn main", "tool shell #c2: x"}},
        ViewCase{"UnauthoredToolTurnNotFolded",
                 "alice",
                 {[] {
                    ChatMessage turn = calls("", "", {call("s", "shell", "{}")});
                    turn.agent_name.reset();
                    return turn;
                  }(),
                  result("shell", "s", "x")},
                 {"assistant -:  [s:shell {}]", "tool shell #s: x"}},
        ViewCase{"PlainForeignAnswerStays", "alice", {answer("bob", "Hello")}, {"assistant bob: Hello"}},
        ViewCase{
            "ConsecutiveForeignTurnsFoldApart",
            "alice",
            {calls("bob", "", {call("1", "shell", R"({"command":"a"})")}), result("shell", "1", "A"),
             calls("carol", "", {call("2", "shell", R"({"command":"b"})")}), result("shell", "2", "B"), user("thanks")},
            {"assistant bob: [Used tool: shell(\"a\")]\n[Result from shell: A]",
             "assistant carol: [Used tool: shell(\"b\")]\n[Result from shell: B]", "user -: thanks"}},
        // Pruning sees every agent's calls before folding, so bob's first read is gone.
        ViewCase{
            "ForeignSupersededReadPrunedBeforeFolding",
            "alice",
            {calls("bob", "", {call("1", "read_file", R"({"file_path":"a.rs"})")}), result("read_file", "1", "old"),
             calls("bob", "", {call("2", "read_file", R"({"file_path":"a.rs"})")}), result("read_file", "2", "new")},
            {"assistant bob: [Used tool: read_file(\"a.rs\")]\n[Result from read_file: new]"}},
        ViewCase{"EmptyHistory", "alice", {}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(HistoryView, HiddenWhispersKeepAuthorAddresseeAndTime) {
  const auto view = prepare_agent_history({to_bob_and_carol(), whispered_tool_turn()}, "alice", kPrepared);
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0].created_at, kWritten);
  EXPECT_FALSE(view[0].whisper_targets.has_value());
  EXPECT_EQ(view[1].created_at, kWritten);
  EXPECT_FALSE(view[1].tool_calls.has_value());
  EXPECT_FALSE(view[1].whisper_targets.has_value());
}

TEST(HistoryView, FoldedTurnIsOneTextMessageStampedWhenPrepared) {
  const auto view = prepare_agent_history(checking_turn("Checking."), "alice", kPrepared);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].role, MessageRole::Assistant);
  EXPECT_EQ(view[0].agent_name, "bob");
  EXPECT_EQ(view[0].content,
            "Checking.\n[Used tool: read_file(\"a.rs\", limit=50)]\n[Used tool: shell(\"ls\")]\n[Result from "
            "read_file: fn main]\n[Result from shell: x]");
  EXPECT_EQ(view[0].created_at, kPrepared);
  EXPECT_FALSE(view[0].tool_calls.has_value());
}

TEST(HistoryView, RenderToolArgsOfEmptyObject) {
  EXPECT_EQ(render_tool_args(nlohmann::json::object()), "");
  EXPECT_EQ(render_tool_args(nlohmann::json::parse(R"({"b":null,"a":{"z":1,"y":2}})")), R"({"y":2,"z":1}, b=null)");
}

}  // namespace
}  // namespace zarn::core::agent
