/*
 * Exercises the run_agent tool from its definition through whole nested runs down to single event
 * translations. Most run tests build a Meeting, whose one scripted provider answers both the
 * parent and the sub-agent, register the tool in the shared tool set, run the parent to its end,
 * and then compare the recorded requests with the event log. A few call run_sub_agent directly to
 * control the context or the `running` flag. The progress tests skip the model altogether and feed
 * one event through forward_sub_agent_progress.
 */
#include "core/sub_agent/run_agent_tool.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/agent/scripted_run_test_support.hpp"
#include "core/agent/tool_invocation.hpp"

namespace zarn::core::sub_agent {
namespace {

using agent::testing::add_tool;
using agent::testing::RecordedRequest;
using agent::testing::respond;
using agent::testing::RunLog;
using agent::testing::ScriptedProvider;
using agent::testing::ScriptedReply;
using agent::testing::ScriptedTool;
using agent::testing::text_item;
using agent::testing::tool_call_item;

// Doubles as the mark by which is_sub_agent_request tells the two sides apart, so a parent prompt
// must never equal it.
constexpr const char* kBody = "You are a careful reviewer.";

// Gives each definition the marker body; a definition built without it would have its requests
// counted as the parent's.
SubAgentDefinition definition(std::string name, std::string description, std::uint32_t max_turns = kDefaultMaxTurns) {
  SubAgentDefinition d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.system_prompt = kBody;
  d.max_turns = max_turns;
  return d;
}

bool is_sub_agent_request(const RecordedRequest& request) {
  // The emptiness check comes first because the role and the content are read from messages[0].
  return !request.messages.empty() && request.messages[0].role == llm::MessageRole::System &&
         request.messages[0].content == kBody;
}

std::string run_agent_arguments(std::string agent, std::string task) {
  // Dumped to text because a scripted tool call carries its arguments as a JSON string, as a
  // model's would.
  return nlohmann::json{{"agent", std::move(agent)}, {"task", std::move(task)}}.dump();
}

// One provider for the parent and its sub-agents, as a sub-agent talks to its parent's model;
// each side's requests are numbered apart, so concurrent calls do not shift the script.
class Meeting {
 public:
  using Script = std::function<ScriptedReply(std::size_t nth, const RecordedRequest& request)>;

  // An empty script is allowed for a side that must not be asked: calling an empty std::function
  // throws, so an unexpected request does not pass unnoticed.
  Meeting(Script parent, Script sub) {
    provider = std::make_shared<ScriptedProvider>([this, parent = std::move(parent), sub = std::move(sub)](std::size_t n) {
      // `n` counts the requests of both sides together and indexes the provider's record. The
      // lambda reaches the provider through `this`, so a Meeting has to stay at the address where
      // it was built.
      RecordedRequest request = provider->requests()[n];
      const bool is_sub = is_sub_agent_request(request);
      // For the request order parent, sub, sub, parent the scripts see 0, 0, 1, 1. The counters
      // are atomic because requests may come from different threads.
      const std::size_t nth = (is_sub ? sub_count : parent_count)++;
      return is_sub ? sub(nth, request) : parent(nth, request);
    });
    // Needs no approval and echoes the path, so a sub-agent can make a tool call without an answer
    // from the test.
    add_tool(*tools, std::make_unique<ScriptedTool>("read_file", false, [](const nlohmann::json& arguments, const auto&) {
      return respond("contents of " + arguments.value("path", std::string()));
    }));
  }

  // Passes on the provider and the approvals that run() gives the parent, so both sides share
  // them. The rules belong to the tool alone; run() is given none.
  std::unique_ptr<RunAgentTool> make_tool(std::vector<SubAgentDefinition> definitions,
                                          config::PermissionRules rules = {}) {
    return std::make_unique<RunAgentTool>(config::SamplingConfig{}, std::move(rules), "/tmp", approvals,
                                          config::ApprovalMode::Suggest, std::move(definitions), provider);
  }

  // Takes the base type so a wrapper such as CountingRunAgent fits too. The definition is a stub,
  // since the scripts decide the calls and do not read it.
  void register_run_agent(std::unique_ptr<tools::Tool> tool) {
    tools::ToolDefinition d{"run_agent", "delegate", nlohmann::json::object()};
    tools::register_tool(*tools, std::move(d), std::move(tool));
  }

  // Starts the parent and gathers its events until the run is over. The answers are used for the
  // approval requests that turn up on the way.
  RunLog run(std::vector<ApprovalAnswer> answers = {}) {
    auto receiver = agent::testing::start_run(agent::testing::inputs_for_go("alice", tools, provider, approvals, "/tmp",
                                                                            config::ApprovalMode::Suggest));
    return agent::testing::drain(receiver, std::move(answers));
  }

  // Keeps the recorded order, so index 0 is that side's first request and index 1 the one that
  // carries the first tool results.
  std::vector<RecordedRequest> requests(bool sub) const {
    std::vector<RecordedRequest> picked;
    for (auto& request : provider->requests()) {
      if (is_sub_agent_request(request) == sub) picked.push_back(request);
    }
    return picked;
  }

  std::shared_ptr<ScriptedProvider> provider;
  // Shares its name with the namespace, which works because a name before `::` is looked up among
  // namespaces and types, not variables.
  std::shared_ptr<tools::ToolSet> tools = std::make_shared<tools::ToolSet>();
  SharedSessionApprovals approvals = make_session_approvals();
  std::atomic<std::size_t> parent_count = 0;
  std::atomic<std::size_t> sub_count = 0;
};

// Progress lines of a tool reach the parent's log as ToolOutput events, so this yields what a user
// would see under the call.
std::vector<std::string> output_lines(const RunLog& log) {
  std::vector<std::string> lines;
  for (const auto* output : agent::testing::events_of<ToolOutput>(log)) lines.push_back(output->text);
  return lines;
}

// The tool messages of a request, in order.
std::vector<std::string> tool_results(const RecordedRequest& request) {
  std::vector<std::string> results;
  for (const auto& message : request.messages) {
    if (message.role == llm::MessageRole::Tool) results.push_back(message.content);
  }
  return results;
}

// Text with no tool call, which ends the run of the side that receives it.
ScriptedReply answer(std::string text) { return {.items = {text_item(std::move(text))}}; }

TEST(RunAgentToolDefinition, ListsEverySubAgentAndTheEnumInTheSameOrder) {
  Meeting meeting({}, {});
  // The second description is empty to show that the entry is still listed, as "tester: " with
  // nothing after it.
  auto tool = meeting.make_tool({definition("reviewer", "Reviews code"), definition("tester", "")});
  tools::ToolDefinition d = run_agent_tool_definition(*tool);
  EXPECT_EQ(d.name, "run_agent");
  const std::string tail = "Available agents: reviewer: Reviews code; tester: ";
  // Fatal, because the subtraction below would wrap around for a shorter description.
  ASSERT_GE(d.description.size(), tail.size());
  EXPECT_EQ(d.description.substr(d.description.size() - tail.size()), tail);
  EXPECT_TRUE(d.description.starts_with("Delegate a task to a specialized Sub-Agent that runs in an isolated context."));
  // The expected value is an array: a brace list of plain strings does not turn into an object.
  EXPECT_EQ(d.parameters["properties"]["agent"]["enum"], (nlohmann::json{"reviewer", "tester"}));
  EXPECT_EQ(d.parameters["required"], (nlohmann::json{"agent", "task"}));
  EXPECT_EQ(d.parameters["properties"]["task"], (nlohmann::json{{"type", "string"},
                                                                 {"description", "Task description for the Sub-Agent."}}));
  EXPECT_FALSE(tool->needs_approval());
  EXPECT_EQ(tool->label(), "run_agent");
}

TEST(RunAgentToolDefinition, ALaterDefinitionOfANameReplacesTheEarlier) {
  Meeting meeting({}, {});
  auto tool = meeting.make_tool({definition("reviewer", "first"), definition("reviewer", "second")});
  // One entry is left, since the map is keyed by name and the second insertion assigns over the
  // first.
  ASSERT_EQ(tool->sub_agents.size(), 1u);
  EXPECT_EQ(tool->sub_agents.at("reviewer").description, "second");
}

// The other fields keep their defaults, so build_run_agent_tool falls back to default sampling
// settings unless Agent brings its own.
agent::Agent agent_with(std::shared_ptr<tools::ToolSet> set) {
  agent::Agent a;
  a.tool_set = std::move(set);
  a.session_approvals = make_session_approvals();
  return a;
}

// An empty list gives a set that exists but has no definitions, which is a different case from an
// agent with no set at all.
std::shared_ptr<tools::ToolSet> set_with(std::vector<std::string> names) {
  auto set = std::make_shared<tools::ToolSet>();
  for (auto& name : names) {
    add_tool(*set, std::make_unique<ScriptedTool>(name, false, [](const auto&, const auto&) { return respond(""); }));
  }
  return set;
}

std::vector<std::string> names_of(const std::vector<tools::ToolDefinition>& definitions) {
  std::vector<std::string> names;
  for (const auto& d : definitions) names.push_back(d.name);
  return names;
}

TEST(BuildRunAgentTool, AddsTheToolLastOnlyToUnsharedAgentsWithTools) {
  std::map<std::string, agent::Agent, std::less<>> agents;
  agents.emplace("alice", agent_with(set_with({"read_file", "mcp__srv_look"})));
  agents.emplace("bob", agent_with(set_with({})));
  agents.emplace("carol", agent_with(set_with({"read_file"})));
  // The second owner is what makes carol's set shared; without this line she would get the tool
  // like alice.
  auto held_elsewhere = agents.at("carol").tool_set;

  build_run_agent_tool(agents, {definition("reviewer", "Reviews")});

  // The new tool comes last and leaves the order of the existing definitions as it was.
  EXPECT_EQ(names_of(agents.at("alice").tool_set->definitions),
            (std::vector<std::string>{"read_file", "mcp__srv_look", "run_agent"}));
  // Checks the registered tool as well as the definition, as the model sees one and a call needs
  // the other.
  EXPECT_NE(tools::find_tool(*agents.at("alice").tool_set, "run_agent"), nullptr);
  EXPECT_TRUE(agents.at("bob").tool_set->definitions.empty());
  EXPECT_EQ(names_of(agents.at("carol").tool_set->definitions), (std::vector<std::string>{"read_file"}));
}

TEST(BuildRunAgentTool, WithoutDefinitionsNoAgentGetsTheTool) {
  std::map<std::string, agent::Agent, std::less<>> agents;
  agents.emplace("alice", agent_with(set_with({"read_file"})));
  build_run_agent_tool(agents, {});
  EXPECT_EQ(names_of(agents.at("alice").tool_set->definitions), (std::vector<std::string>{"read_file"}));
  EXPECT_EQ(tools::find_tool(*agents.at("alice").tool_set, "run_agent"), nullptr);
}

TEST(SubAgentToolDefinitions, DropsOnlyRunAgent) {
  struct Case {
    std::vector<std::string> given, shown;
  };
  // The third row shows that a sub-agent may be offered nothing at all when run_agent was the
  // single tool.
  for (const auto& c : std::vector<Case>{{{"read_file", "shell", "run_agent"}, {"read_file", "shell"}},
                                         {{"read_file", "glob"}, {"read_file", "glob"}},
                                         {{"run_agent"}, {}},
                                         {{}, {}}}) {
    auto set = set_with(c.given);
    EXPECT_EQ(names_of(sub_agent_tool_definitions(set->definitions)), c.shown);
  }
}

// The requests run in this order: parent 0 delegates, sub 0 reads a file, sub 1 answers, parent 1
// receives that answer as a tool result and finishes.
TEST(RunSubAgent, ToolLinesThenAnswerLinesThenTheAnswerAsTheToolResult) {
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent",
                                                                 run_agent_arguments("reviewer", "review a.txt"))}}
                        : answer("alice is done");
      },
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("s1", "read_file", R"({"path":"a.txt"})")}}
                        : answer("first line\r\nsecond line\n");
      });
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "Reviews")}));
  RunLog log = meeting.run();

  ASSERT_TRUE(log.ended);
  // The first two lines come from the translator thread, the last two from run_sub_agent after the
  // join. The CRLF and the final newline are gone from the lines and leave no empty one.
  EXPECT_EQ(output_lines(log), (std::vector<std::string>{"🔧 read_file (scripted)({\"path\":\"a.txt\"})", "  ✓ done",
                                                         "  first line", "  second line"}));
  auto sub = meeting.requests(true);
  ASSERT_EQ(sub.size(), 2u);
  // Just the system prompt and the task: nothing of the parent's conversation is passed on.
  ASSERT_EQ(sub[0].messages.size(), 2u);
  EXPECT_EQ(sub[0].messages[1].role, llm::MessageRole::User);
  EXPECT_EQ(sub[0].messages[1].content, "review a.txt");
  // run_agent is registered in the shared set but is not offered to the sub-agent.
  EXPECT_EQ(sub[0].tool_names, (std::vector<std::string>{"read_file"}));
  auto parent = meeting.requests(false);
  ASSERT_EQ(parent.size(), 2u);
  // The model gets the answer with its line endings intact, unlike the progress lines above.
  EXPECT_EQ(tool_results(parent[1]), (std::vector<std::string>{"first line\r\nsecond line\n"}));
  auto complete = agent::testing::events_of<TurnComplete>(log);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]->answer.content, "alice is done");
}

// Counts finished calls of the tool it wraps, so a script can wait for the refused one.
class CountingRunAgent final : public tools::Tool {
 public:
  // Holds the counter by reference, so the counter must outlive the tool.
  CountingRunAgent(std::unique_ptr<RunAgentTool> inner, std::atomic<int>& finished)
      : inner_(std::move(inner)), finished_(finished) {}
  std::string_view name() const override { return "run_agent"; }
  bool needs_approval() const override { return false; }
  tools::ToolOperation call(nlohmann::json arguments, const tools::ToolCallContext& context) const override {
    return [this, arguments = std::move(arguments), &context](std::stop_token) mutable {
      // Calls the function directly and leaves out the stop token, so the default one is used.
      auto result = run_sub_agent(*inner_, std::move(arguments), context);
      // Counted after the return, when the call's claim, if it had one, is already released.
      ++finished_;
      return result;
    };
  }

 private:
  std::unique_ptr<RunAgentTool> inner_;
  std::atomic<int>& finished_;
};

TEST(RunSubAgent, TwoCallsInOneAnswerRefuseOneAsNestingWhileTheOtherRuns) {
  // Declared before the meeting, whose tool set and script both refer to it, so it is destroyed
  // after them.
  std::atomic<int> finished = 0;
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        if (nth > 0) return answer("done");
        return ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "one")),
                                       tool_call_item("p2", "run_agent", run_agent_arguments("reviewer", "two"))}};
      },
      [&](std::size_t, const RecordedRequest&) {
        // The sub-agent holds the tool until the other call has come back refused.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Whichever call claims the tool waits here with the flag set, which forces the overlap:
        // the other is refused and raises the count to 1. The deadline keeps a failing test from
        // hanging.
        while (finished.load() == 0 && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return answer("reviewed");
      });
  meeting.register_run_agent(std::make_unique<CountingRunAgent>(meeting.make_tool({definition("reviewer", "R")}), finished));
  RunLog log = meeting.run();

  ASSERT_TRUE(log.ended);
  auto parent = meeting.requests(false);
  ASSERT_EQ(parent.size(), 2u);
  auto results = tool_results(parent[1]);
  // Either call may win the claim, so the results are sorted; a capital S comes before a small r.
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"Sub-agent nesting is not allowed", "reviewed"}));
  int error_summaries = 0;
  for (const auto* result : agent::testing::events_of<ToolResult>(log)) {
    if (result->summary == "error: Sub-agent nesting is not allowed") ++error_summaries;
  }
  EXPECT_EQ(error_summaries, 1);
  // The refused call never got as far as asking the model.
  EXPECT_EQ(meeting.requests(true).size(), 1u);
}

// The sub-agent asks for run_agent although it was not offered. The call still finds the tool in
// the shared set and meets the flag its own run is holding.
TEST(RunSubAgent, RunAgentCallOfTheSubAgentIsRefusedAsNesting) {
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("done");
      },
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("s1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("could not delegate");
      });
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}));
  RunLog log = meeting.run();

  auto sub = meeting.requests(true);
  ASSERT_EQ(sub.size(), 2u);
  // The refusal is an ordinary tool result for the sub-agent, which goes on and answers in its
  // next request.
  EXPECT_EQ(tool_results(sub[1]), (std::vector<std::string>{"Sub-agent nesting is not allowed"}));
  EXPECT_EQ(tool_results(meeting.requests(false).at(1)), (std::vector<std::string>{"could not delegate"}));
}

struct RefusedCall {
  const char* name;
  nlohmann::json arguments;
  std::string content;  // as the engine renders it for the model
};

class RunSubAgentRefusal : public ::testing::TestWithParam<RefusedCall> {};

// The parent first makes the refused call and then a good one. The second would be refused as
// nesting if the first had left the flag set, so its "reviewed" proves the claim was released.
TEST_P(RunSubAgentRefusal, IsAnErrorResultAndTheNextCallRuns) {
  // Kept in a local that outlives the run, as the script captures it by reference.
  const std::string refused = GetParam().arguments.dump();
  Meeting meeting(
      [&](std::size_t nth, const RecordedRequest&) {
        if (nth == 0) return ScriptedReply{.items = {tool_call_item("p1", "run_agent", refused)}};
        if (nth == 1) return ScriptedReply{.items = {tool_call_item("p2", "run_agent", run_agent_arguments("reviewer", "t"))}};
        return answer("done");
      },
      [](std::size_t, const RecordedRequest&) { return answer("reviewed"); });
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}));
  RunLog log = meeting.run();

  auto parent = meeting.requests(false);
  ASSERT_EQ(parent.size(), 3u);
  // The third request carries the whole conversation so far, and with it both tool results in call
  // order.
  EXPECT_EQ(tool_results(parent[2]), (std::vector<std::string>{GetParam().content, "reviewed"}));
  EXPECT_EQ(agent::testing::events_of<ToolResult>(log).at(0)->summary, "error: " + GetParam().content);
}

// The empty name is a string and so passes the argument check, failing at the lookup with nothing
// after the colon. A task of 5 counts as missing because only strings are accepted, and an array
// has no members at all. Names are compared exactly, so "Reviewer" is not "reviewer".
INSTANTIATE_TEST_SUITE_P(
    Cases, RunSubAgentRefusal,
    ::testing::Values(
        RefusedCall{"UnknownName", {{"agent", "x"}, {"task", "t"}}, "Unknown sub-agent: x"},
        RefusedCall{"NameCaseCounts", {{"agent", "Reviewer"}, {"task", "t"}}, "Unknown sub-agent: Reviewer"},
        RefusedCall{"EmptyNamePassesTheCheck", {{"agent", ""}, {"task", ""}}, "Unknown sub-agent: "},
        RefusedCall{"NumericTask", {{"agent", "reviewer"}, {"task", 5}}, "invalid arguments: missing 'task' parameter"},
        RefusedCall{"MissingAgent", {{"task", "t"}}, "invalid arguments: missing 'agent' parameter"},
        RefusedCall{"AgentNotAString", {{"agent", 1}, {"task", "t"}}, "invalid arguments: missing 'agent' parameter"},
        RefusedCall{"NotAnObject", nlohmann::json::array(), "invalid arguments: missing 'agent' parameter"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(RunSubAgent, RoundLimitIsAnErrorResultWithoutAnswerLines) {
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("done");
      },
      [](std::size_t nth, const RecordedRequest&) {
        // Asks for another tool each time and would never finish by itself; the number in the id
        // keeps the calls apart.
        return ScriptedReply{.items = {text_item("looking"),
                                       tool_call_item("s" + std::to_string(nth), "read_file", R"({"path":"a"})")}};
      });
  // A limit of one round: the first read_file call runs, and the loop then ends with the error.
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R", 1)}));
  RunLog log = meeting.run();

  EXPECT_EQ(tool_results(meeting.requests(false).at(1)),
            (std::vector<std::string>{"Tool call loop exceeded maximum of 1 rounds"}));
  EXPECT_EQ(agent::testing::events_of<ToolResult>(log).back()->summary,
            "error: Tool call loop exceeded maximum of 1 rounds");
  // No line for the error and none for "looking": answer lines are sent for a successful outcome,
  // and text deltas are not forwarded.
  EXPECT_EQ(output_lines(log), (std::vector<std::string>{"🔧 read_file (scripted)({\"path\":\"a\"})", "  ✓ done"}));
}

TEST(RunSubAgent, CallRefusedByADenyRuleShowsOnlyItsToolLine) {
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("done");
      },
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("s1", "read_file", R"({"path":"a"})")}} : answer("ok");
      });
  config::PermissionRules rules;
  // This rule has no pattern and names just the tool.
  rules.deny.push_back(config::PermissionRule{.tool = "read_file", .pattern = std::nullopt, .reason = "no reading"});
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}, rules));
  RunLog log = meeting.run();
  // The start of the call is shown before the rule refuses it. The denial itself has no progress
  // line, so the missing tick is the visible sign; "ok" is the sub-agent's answer.
  EXPECT_EQ(output_lines(log), (std::vector<std::string>{"🔧 read_file (scripted)({\"path\":\"a\"})", "  ok"}));
}

TEST(RunSubAgent, EmptyAnswerIsReportedAsNoOutput) {
  Meeting meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("done");
      },
      [](std::size_t, const RecordedRequest&) { return ScriptedReply{}; });
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}));
  RunLog log = meeting.run();
  EXPECT_EQ(tool_results(meeting.requests(false).at(1)), (std::vector<std::string>{"(sub-agent produced no output)"}));
  EXPECT_EQ(output_lines(log), (std::vector<std::string>{"  (sub-agent produced no output)"}));
}

// The sub-agent asks to run `change`, which needs approval in suggest mode.
Meeting approval_meeting() {
  // Returned straight from the constructor call, so the object is built in the caller's variable.
  // That is required: its atomics cannot be moved, and its provider keeps a pointer to it.
  return Meeting(
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("p1", "run_agent", run_agent_arguments("reviewer", "t"))}}
                        : answer("alice goes on");
      },
      [](std::size_t nth, const RecordedRequest&) {
        return nth == 0 ? ScriptedReply{.items = {tool_call_item("s1", "change", R"({"what":"x"})")}}
                        : answer("changed it");
      });
}

TEST(RunSubAgent, ApprovalRequestReachesTheParentUnchangedAndApproveAlwaysIsShared) {
  Meeting meeting = approval_meeting();
  // The tool set owns the tool; the reference stays good because the meeting keeps the set alive.
  auto& change = add_tool(*meeting.tools, std::make_unique<ScriptedTool>("change", true, [](const auto&, const auto&) {
    return respond("ok");
  }));
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}));
  // One answer is enough, as `change` is asked for once.
  RunLog log = meeting.run({ApprovalAnswer::ApproveAlways});

  auto requests = agent::testing::events_of<ApprovalRequest>(log);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->tool_name, "change");
  // The raw argument text, not the shortened form that progress lines use.
  EXPECT_EQ(requests[0]->arguments, R"({"what":"x"})");
  EXPECT_TRUE(requests[0]->allow_always);
  EXPECT_EQ(change.calls().size(), 1u);
  // The answer was given on the parent's event stream but lands in the approvals both sides share,
  // so a later `change` by the parent would find it there.
  EXPECT_TRUE(meeting.approvals->contains("change"));
  EXPECT_EQ(tool_results(meeting.requests(false).at(1)), (std::vector<std::string>{"changed it"}));
}

TEST(RunSubAgent, AbortEndsOnlyTheSubAgent) {
  Meeting meeting = approval_meeting();
  auto& change = add_tool(*meeting.tools, std::make_unique<ScriptedTool>("change", true, [](const auto&, const auto&) {
    return respond("ok");
  }));
  meeting.register_run_agent(meeting.make_tool({definition("reviewer", "R")}));
  RunLog log = meeting.run({ApprovalAnswer::Abort});

  // The abort arrives in place of an approval, so the tool itself is never entered.
  EXPECT_TRUE(change.calls().empty());
  // There is no second request: the sub-agent's run stops instead of reporting the refusal to its
  // model.
  EXPECT_EQ(meeting.requests(true).size(), 1u);
  EXPECT_EQ(tool_results(meeting.requests(false).at(1)),
            (std::vector<std::string>{"User aborted the current operation."}));
  EXPECT_EQ(agent::testing::events_of<ToolResult>(log).back()->summary, "error: User aborted the current operation.");
  // The parent treats the abort as a failed tool call and completes its turn.
  auto complete = agent::testing::events_of<TurnComplete>(log);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0]->answer.content, "alice goes on");
}

TEST(RunSubAgent, StopsLikeAnAbandonedRunOnceTheParentsReceiverIsGone) {
  // The parent's channel is made by hand and no parent run is started, which is why the meeting's
  // parent script can be empty.
  auto [parent_events, parent_receiver] = make_event_channel();
  Meeting meeting({}, [](std::size_t nth, const RecordedRequest&) {
    return ScriptedReply{.items = {tool_call_item("s" + std::to_string(nth), "leave", "{}")}};
  });
  add_tool(*meeting.tools, std::make_unique<ScriptedTool>("leave", false, [&](const auto&, const auto&) {
    // Closing the receiver makes `is_closed` true on the sender that config.abandoned watches.
    parent_receiver.close();  // the user quits while the sub-agent works
    return respond("left");
  }));
  // Fifty rounds are allowed, so the round limit cannot be what ends the run.
  auto tool = meeting.make_tool({definition("reviewer", "R", 50)});
  tools::ToolCallContext context;
  // A real RunHandle is needed: it supplies both the tool set and the event sender, and
  // run_sub_agent looks for that type to find the parent.
  context.calling_run = std::make_shared<agent::RunHandle>(parent_events, meeting.tools);

  auto result = run_sub_agent(*tool, {{"agent", "reviewer"}, {"task", "t"}}, context);
  ASSERT_TRUE(result.has_value());
  // The script would ask for `leave` again, so a single request shows that the run ended after the
  // first tool call.
  EXPECT_EQ(meeting.requests(true).size(), 1u);
  EXPECT_FALSE(tool->running->load());
}

TEST(RunSubAgent, WithoutARegistryTheCallFailsAndReleasesTheTool) {
  Meeting meeting({}, {});
  auto tool = meeting.make_tool({definition("reviewer", "R")});
  // The default context has no calling run and therefore no tools. The arguments are valid, so the
  // check for the registry is the one that fails.
  auto result = run_sub_agent(*tool, {{"agent", "reviewer"}, {"task", "t"}}, tools::ToolCallContext{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "tool execution failed: tool registry not available in context");
  // The error returns early, after the flag was taken; the claim's destructor has to have cleared
  // it.
  EXPECT_FALSE(tool->running->load());
}

TEST(RunSubAgent, ABusyToolRefusesAtOnceAndLeavesTheFlagSet) {
  Meeting meeting({}, {});
  auto tool = meeting.make_tool({definition("reviewer", "R")});
  // Stands for a call in progress without the need for a second thread.
  tool->running->store(true);
  // The context has no registry, yet the answer is about nesting: the flag is tested before
  // anything else.
  auto result = run_sub_agent(*tool, {{"agent", "reviewer"}, {"task", "t"}}, tools::ToolCallContext{});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->content, "Sub-agent nesting is not allowed");
  EXPECT_TRUE(result->is_error);
  // Still set, because a refused call does not own the flag and must not clear it for the one that
  // does.
  EXPECT_TRUE(tool->running->load());
}

// One event and the lines it should give; an empty list means the event is swallowed. The event is
// built on demand, since test parameters are copied and an event cannot be.
struct ProgressCase {
  const char* name;
  std::function<AgentEvent()> event;  // events hold move-only parts
  std::vector<std::string> lines;
};

class SubAgentProgress : public ::testing::TestWithParam<ProgressCase> {};

std::vector<std::string> translate(AgentEvent event) {
  auto [relay, relay_receiver] = make_event_channel();
  auto [progress, lines] = platform::runtime::make_channel<std::string>();
  relay.send(std::move(event));
  // Ends the relay after its one event; without this the forwarding loop would wait for more. The
  // event is already queued, so everything can run on one thread.
  relay.release();
  // The progress sender is moved into the call and is gone when it returns, which lets the reading
  // loop below come to an end.
  forward_sub_agent_progress(std::move(relay_receiver), std::move(progress), std::nullopt);
  std::vector<std::string> got;
  while (auto line = lines.recv()) got.push_back(*line);
  return got;
}

TEST_P(SubAgentProgress, EventGivesItsLines) { EXPECT_EQ(translate(GetParam().event()), GetParam().lines); }

// At namespace scope, so the lambdas below can use it without a capture.
const std::string k80(80, 'a');

// The two length cases sit on either side of the limit: 80 characters are shown whole, while the
// 81st is replaced by an ellipsis. It is an "é", two bytes in UTF-8, so a cut made by bytes would
// show up. The retry values are reason, delay, attempt and maximum, giving "(1/3) in 2.5s".
INSTANTIATE_TEST_SUITE_P(
    Cases, SubAgentProgress,
    ::testing::Values(
        ProgressCase{"ServerToolStarted", [] { return AgentEvent{ServerToolStarted{"web_search"}}; }, {"🔍 web_search..."}},
        ProgressCase{"ServerToolUsedWithQuery", [] { return AgentEvent{ServerToolUsed{"web_search", "zarn"}}; }, {"  ✓ zarn"}},
        ProgressCase{"ServerToolUsedWithoutQuery", [] { return AgentEvent{ServerToolUsed{"web_search", std::nullopt}}; }, {}},
        ProgressCase{"ToolCallStarted", [] { return AgentEvent{ToolCallStarted{"glob", "glob", R"({"p":"*"})"}}; }, {R"(🔧 glob({"p":"*"}))"}},
        ProgressCase{"ArgumentsOf80CharsShownWhole", [] { return AgentEvent{ToolCallStarted{"glob", "glob", k80}}; }, {"🔧 glob(" + k80 + ")"}},
        ProgressCase{"ArgumentsOf81CharsCut", [] { return AgentEvent{ToolCallStarted{"glob", "glob", k80 + "é"}}; }, {"🔧 glob(" + k80 + "…)"}},
        ProgressCase{"ToolOutput", [] { return AgentEvent{ToolOutput{"compiling"}}; }, {"  compiling"}},
        ProgressCase{"ToolResult", [] { return AgentEvent{ToolResult{"glob", "error: nope"}}; }, {"  ✓ error: nope"}},
        ProgressCase{"Retrying", [] { return AgentEvent{Retrying{{"rate limit (429)", 2.5, 1, 3}}}; }, {"  ⟳ Retrying (1/3) in 2.5s: rate limit (429)"}},
        ProgressCase{"TextDeltaIgnored", [] { return AgentEvent{TextDelta{"x"}}; }, {}},
        ProgressCase{"ToolDeniedIgnored", [] { return AgentEvent{ToolDenied{"shell", "no"}}; }, {}},
        ProgressCase{"TurnErrorIgnored", [] { return AgentEvent{TurnError{"boom", {}}}; }, {}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SubAgentProgressApproval, WithoutAParentTheRequestIsDeniedAtOnce) {
  auto [relay, relay_receiver] = make_event_channel();
  // The test keeps the receiving end, in the place of the tool call that waits for approval.
  auto [responder, answer_receiver] = platform::runtime::make_oneshot<ApprovalAnswer>();
  relay.send(ApprovalRequest{.tool_name = "change", .arguments = "{}", .responder = std::move(responder), .allow_always = true});
  relay.release();
  // Progress is absent too, which shows that requests are answered even when no lines are wanted.
  forward_sub_agent_progress(std::move(relay_receiver), std::nullopt, std::nullopt);
  // The answer was sent before the forwarder returned, so this does not have to wait for another
  // thread.
  EXPECT_EQ(answer_receiver.recv(), ApprovalAnswer::Deny);
}

}  // namespace
}  // namespace zarn::core::sub_agent
