/*
 * Checks the tool round mostly from the outside: a scripted provider asks for tool calls, a whole
 * agent run is started on them, and its events are drained into a log that answers approval
 * questions from a prepared list. The log is then flattened into short strings, so one comparison
 * pins both the order and the content of events and tool messages. The fixture's fields are the
 * inputs of the next run and must be set before it starts. Smaller table tests call the preview,
 * summary and lookup functions directly.
 */
#include "core/agent/tool_round.hpp"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent/approval.hpp"
#include "core/agent/scripted_run_test_support.hpp"
#include "tools/builtin/builtin_definitions.hpp"
#include "tools/builtin/builtin_tool_set.hpp"
#include "tools/builtin/read_file.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/builtin/write_file.hpp"
#include "tools/tool_call_test_support.hpp"
#include "tools/tool_set_test_support.hpp"

namespace zarn::core::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProvider;
using testing::ScriptedReply;
using testing::ScriptedTool;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The preview of a result whose tool is looked up by its name alone, outside any tool set.
std::vector<std::string> preview_by_name(const ToolExecResult& result) {
  // With a null set no tool is found, so the catalogue entry for the name alone decides whether
  // there is a preview.
  return result_preview(result, look_up_tool(result.tool_name, nullptr));
}

// One entry per event: its kind and the tool (or text) it is about.
std::vector<std::string> describe(const testing::RunLog& log) {
  std::vector<std::string> out;
  for (const auto& event : log.events) {
    // Each event type has its own fields, so the branches are chosen at compile time. An event of
    // a type not listed becomes "other" rather than being left out, so an unexpected one breaks
    // the exact comparisons below.
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, RunStarted>) out.push_back("RunStarted");
          else if constexpr (std::is_same_v<E, ToolCallStarted>) out.push_back("ToolCallStarted " + e.name);
          else if constexpr (std::is_same_v<E, ToolDenied>) out.push_back("ToolDenied " + e.name + ": " + e.reason);
          else if constexpr (std::is_same_v<E, ApprovalRequest>) out.push_back("ApprovalRequest " + e.tool_name);
          else if constexpr (std::is_same_v<E, ToolOutput>) out.push_back("ToolOutput " + e.text);
          else if constexpr (std::is_same_v<E, ToolResult>) out.push_back("ToolResult " + e.name + ": " + e.summary);
          else if constexpr (std::is_same_v<E, TurnComplete>) out.push_back("TurnComplete");
          else if constexpr (std::is_same_v<E, TurnError>) out.push_back("TurnError " + e.message);
          else if constexpr (std::is_same_v<E, TextDelta>) out.push_back("TextDelta " + e.text);
          else out.push_back("other");
        },
        event);
  }
  return out;
}

// Gives "id name: content" for each tool message, such as "s shell: ran echo hi (exit 0)", and
// passes over other roles. The tool's name is read from agent_name; both it and the call id must
// be set, as they are dereferenced unchecked.
std::vector<std::string> tool_messages(const std::vector<llm::ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.role == llm::MessageRole::Tool) out.push_back(*m.tool_call_id + " " + *m.agent_name + ": " + m.content);
  }
  return out;
}

// Each tool message's outcome: "-" for a result its tool gave.
std::vector<std::string> outcomes(const std::vector<llm::ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.role != llm::MessageRole::Tool) continue;
    // An unset outcome means the text came from running the call, be it a success or an error.
    // Only answers given in place of a run carry one.
    if (!m.tool_outcome) {
      out.push_back("-");
      continue;
    }
    // There is no default branch: an outcome not listed here would add no entry, and the list
    // would come out shorter than the tool messages.
    switch (*m.tool_outcome) {
      case llm::ToolOutcome::DeniedByRule: out.push_back("denied by rule"); break;
      case llm::ToolOutcome::DeniedByUser: out.push_back("denied by user"); break;
      case llm::ToolOutcome::Aborted: out.push_back("aborted"); break;
      case llm::ToolOutcome::Cancelled: out.push_back("cancelled"); break;
    }
  }
  return out;
}

// A workspace with real file tools, a scripted shell that reports progress, and one run on it.
class ToolRound : public ::testing::Test {
 protected:
  // The real tools work in a temporary directory, so the tests can check on disk what ran and what
  // did not. The shell is scripted so that its calls can be counted and no command is started.
  ToolRound() {
    tools::register_tool(*tool_set, tools::builtin::read_file_definition(),
                         std::make_unique<tools::builtin::ReadFileTool>(workspace.path(), true));
    tools::register_tool(*tool_set, tools::builtin::write_file_definition(),
                         std::make_unique<tools::builtin::WriteFileTool>(workspace.path(), true));
    // The `true` marks the tool as needing approval. The reference stays owned by the tool set, so
    // `shell` must not be used once a test has replaced tool_set.
    shell = &testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("shell", true, [](const auto& args, const auto& context) {
      if (context.progress) {
        auto progress = *context.progress;
        progress.send("line 1");
        progress.send("line 2");
      }
      // The closing "(exit 0)" is what the summary picks up, which is why the ToolResult event
      // reads "exit 0".
      return testing::respond("ran " + args.value("command", std::string()) + " (exit 0)");
    }));
    tools::testing::write_bytes(workspace / "notes.txt", "hello\n");
  }

  // Round one asks for `calls`; round two answers "done".
  testing::RunLog run(std::vector<llm::ToolCall> calls, std::vector<ApprovalAnswer> answers,
                      config::ApprovalMode mode = config::ApprovalMode::AutoEdit) {
    // All calls go into one reply and so form a single round.
    ScriptedReply first;
    for (auto& call : calls) first.items.push_back(llm::stream::ToolCall{std::move(call)});
    first.items.push_back(testing::usage_item(1, 1));
    // A new provider for each run, so requests() counts the last run only: 2 when the round
    // finished and the model was asked again, 1 when the round ended the run.
    provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
        std::move(first), {.items = {testing::text_item("done"), testing::usage_item(1, 1)}}});
    // The approvals handle is shared with the run, so what one run remembers is still there for
    // the next run of the same test.
    RunInputs inputs = testing::inputs_for_go("alice", tool_set, provider, approvals, workspace.str(), mode);
    inputs.rules.deny = deny_rules;
    inputs.rules.allow = allow_rules;
    inputs.whisper_targets = whisper_targets;
    inputs.worker_threads = worker_threads;
    EventReceiver receiver = testing::start_run(std::move(inputs));
    // The answers are used up in the order of the questions; a test that expects no question
    // passes an empty list.
    return testing::drain(receiver, std::move(answers));
  }

  // The last event must be TurnComplete or TurnError. With another one std::get throws and the
  // test fails, and an empty log must not be passed in.
  static std::vector<llm::ChatMessage> final_messages(const testing::RunLog& log) {
    if (const auto* done = std::get_if<TurnComplete>(&log.events.back())) return done->messages;
    return std::get<TurnError>(log.events.back()).messages;
  }

  tools::testing::TempDir workspace;
  std::shared_ptr<tools::ToolSet> tool_set = std::make_shared<tools::ToolSet>();
  // Borrowed from tool_set, for counting the shell calls that really ran.
  ScriptedTool* shell = nullptr;
  // Kept after the run so that a test can look at the requests the model was sent.
  std::shared_ptr<ScriptedProvider> provider;
  SharedSessionApprovals approvals = make_session_approvals();
  std::vector<config::PermissionRule> deny_rules;
  std::vector<config::PermissionRule> allow_rules;
  std::optional<std::vector<std::string>> whisper_targets;
  std::uint64_t worker_threads = kDefaultWorkerThreads;
};

// The arguments are turned into JSON text because a call carries them as text, which the round
// parses itself.
llm::ToolCall call(std::string id, std::string name, nlohmann::json arguments) {
  return {std::move(id), std::move(name), arguments.dump()};
}

// One call for each way through the round: edit_file is refused by rule, read_file runs in the
// concurrent group, write_file is allowed but runs alone, and the shell is asked about.
TEST_F(ToolRound, AutoEditRoundGivesTheDocumentedEventOrder) {
  deny_rules = {{"edit_file", std::nullopt, "edits are frozen"}};
  allow_rules = {{"write_file", std::nullopt, std::nullopt}};
  const testing::RunLog log = run({call("d", "edit_file", {{"file_path", "a"}, {"old_string", "x"}, {"new_string", "y"}}),
                                   call("r", "read_file", {{"file_path", "notes.txt"}}),
                                   call("w", "write_file", {{"file_path", "out.txt"}, {"content", "hi\n"}}),
                                   call("s", "shell", {{"command", "echo hi"}})},
                                  {ApprovalAnswer::Approve});

  ASSERT_TRUE(log.ended);
  // The read_file and write_file results show up only after the shell has run, since results wait
  // for the whole round. The two ToolOutput lines are the shell's progress, sent while it ran, so
  // they come before every ToolResult.
  EXPECT_THAT(describe(log), ElementsAre("RunStarted", "ToolCallStarted edit_file",
                                         "ToolDenied edit_file: edits are frozen", "ToolCallStarted read_file",
                                         "ToolCallStarted write_file", "ToolCallStarted shell", "ApprovalRequest shell",
                                         "ToolOutput line 1", "ToolOutput line 2", "ToolResult read_file: 1 lines",
                                         "ToolResult write_file: 1 lines, 3 bytes", "ToolResult shell: exit 0",
                                         "TextDelta done", "TurnComplete"));
  const auto requests = testing::events_of<ApprovalRequest>(log);
  EXPECT_TRUE(requests[0]->allow_always);
  EXPECT_EQ(requests[0]->arguments, R"({"command":"echo hi"})");

  const auto messages = final_messages(log);
  // The messages follow the groups. Here that matches the order of the calls only because they
  // were listed that way.
  EXPECT_THAT(tool_messages(messages),
              ElementsAre("d edit_file: Tool denied: edits are frozen", ::testing::StartsWith("r read_file: L1: hello"),
                          "w write_file: Successfully wrote to 'out.txt' (1 lines, 3 bytes)",
                          "s shell: ran echo hi (exit 0)"));
  EXPECT_EQ(tools::testing::read_bytes(workspace / "out.txt"), "hi\n");
  // The next request carries the results.
  EXPECT_EQ(provider->requests().at(1).messages.size(), 1u + messages.size());
}

// In Suggest mode each write is a question. The first is approved, the second aborted and the
// third never put, so the round ends with calls in every state: refused, run, aborted when asked
// and never started.
TEST_F(ToolRound, AbortEndsTheRunAndStillAnswersEveryCall) {
  deny_rules = {{"edit_file", std::nullopt, std::nullopt}};
  const testing::RunLog log = run({call("d", "edit_file", {{"file_path", "a"}, {"old_string", "x"}, {"new_string", "y"}}),
                                   call("r", "read_file", {{"file_path", "notes.txt"}}),
                                   call("w1", "write_file", {{"file_path", "one.txt"}, {"content", "1"}}),
                                   call("w2", "write_file", {{"file_path", "two.txt"}, {"content", "2"}}),
                                   call("w3", "write_file", {{"file_path", "three.txt"}, {"content", "3"}})},
                                  {ApprovalAnswer::Approve, ApprovalAnswer::Abort}, config::ApprovalMode::Suggest);

  ASSERT_TRUE(log.ended);
  // No ToolResult appears, not even for the two calls that ran: an abort appends their messages
  // but goes straight to TurnError. The third write has no ToolCallStarted either.
  EXPECT_THAT(describe(log), ElementsAre("RunStarted", "ToolCallStarted edit_file", "ToolDenied edit_file: Denied by rule.",
                                         "ToolCallStarted read_file", "ToolCallStarted write_file",
                                         "ApprovalRequest write_file", "ToolCallStarted write_file",
                                         "ApprovalRequest write_file", "TurnError User aborted the current operation."));
  const auto messages = final_messages(log);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].role, llm::MessageRole::Assistant);
  // Five calls, five tool messages. The third write gets the same abort text as the second
  // although the user never saw it.
  EXPECT_THAT(tool_messages(messages),
              ElementsAre("d edit_file: Tool denied: Denied by rule.", ::testing::StartsWith("r read_file: L1: hello"),
                          "w1 write_file: Successfully wrote to 'one.txt' (1 lines, 1 bytes)",
                          "w2 write_file: User aborted the current operation.",
                          "w3 write_file: User aborted the current operation."));
  EXPECT_THAT(outcomes(messages), ElementsAre("denied by rule", "-", "-", "aborted", "aborted"));
  // The approved write had already happened when the abort came, and it is not undone.
  EXPECT_EQ(tools::testing::read_bytes(workspace / "one.txt"), "1");
  EXPECT_FALSE(std::filesystem::exists(workspace / "two.txt"));
  EXPECT_FALSE(std::filesystem::exists(workspace / "three.txt"));
  // The abort ends the run, so the scripted second reply is never asked for.
  EXPECT_EQ(provider->requests().size(), 1u);
}

TEST_F(ToolRound, DenyRuleReasonsAndUserDenialBecomeErrorResults) {
  // An empty reason is not the same as an unset one. Empty gives an event with no reason and the
  // message "Tool denied by rule."; unset, as in the abort test, gives the reason "Denied by
  // rule." in both places.
  deny_rules = {{"edit_file", std::nullopt, ""}};
  whisper_targets = std::vector<std::string>{"bob"};
  const testing::RunLog log = run({call("d", "edit_file", {{"file_path", "a"}, {"old_string", "x"}, {"new_string", "y"}}),
                                   call("s", "shell", {{"command", "ls"}})},
                                  {ApprovalAnswer::Deny});

  const auto denied = testing::events_of<ToolDenied>(log);
  ASSERT_EQ(denied.size(), 1u);
  EXPECT_EQ(denied[0]->reason, "");
  const auto results = testing::events_of<ToolResult>(log);
  // Only the shell call counts here: a refusal by rule is reported with ToolDenied and gets no
  // ToolResult, while the user's refusal is sent as an error result.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->summary, "error: User denied execution of shell.");
  EXPECT_THAT(tool_messages(final_messages(log)),
              ElementsAre("d edit_file: Tool denied by rule.", "s shell: User denied execution of shell."));
  EXPECT_THAT(outcomes(final_messages(log)), ElementsAre("denied by rule", "denied by user"));
  EXPECT_TRUE(shell->calls().empty());
  // A rule's denial is not whispered; the user's refusal is a result like any other.
  const auto messages = final_messages(log);
  // Index 0 is the assistant message with the calls, 1 the refusal by rule and 2 the user's
  // refusal.
  EXPECT_FALSE(messages.at(1).whisper_targets.has_value());
  EXPECT_EQ(messages.at(2).whisper_targets, whisper_targets);
  // Unlike an abort, a denial lets the run go on, and the model is asked again with both refusals
  // in hand.
  EXPECT_EQ(provider->requests().size(), 2u);
}

// A call whose arguments its tool cannot take fails with the tool's own error before any rule or
// question, in every mode, so the model can correct it; it never runs, so no rule is passed by it.
TEST_F(ToolRound, ArgumentsThatDoNotFitTheToolFailWithTheToolsErrorBeforeAnyQuestion) {
  // Swaps in the built-in tools, as the error texts checked here are their own. The fixture's
  // `shell` pointer is not used in this test.
  tool_set = tools::builtin::build_builtin_tool_set(workspace.path(), true, {});
  tools::testing::write_bytes(workspace / ".env", "TOKEN=secret\n");
  // The length is given because a string built from the literal alone would stop at the null byte
  // and be empty.
  const std::string nul("\0", 1);
  // The rows cover misnamed fields (`path` for `file_path`, `cmd` for `command`, `query` for
  // `pattern`), a missing one, an offset of 0 where lines count from 1, a blank URL and a path
  // with a null byte in it. `result` is only the start of the expected text; for the null byte
  // just the common prefix is pinned.
  const struct {
    const char* tool;
    nlohmann::json arguments;
    std::string result;
  } cases[] = {
      {"read_file", {{"path", "notes.txt"}}, "invalid arguments: missing field `file_path`"},
      {"read_file", {{"file_path", "notes.txt"}, {"offset", 0}}, "invalid arguments: offset must be a 1-indexed line number"},
      {"write_file", {{"file_path", "out.txt"}}, "invalid arguments: missing field `content`"},
      {"write_file", {{"file_path", ".env" + nul + "x"}, {"content", "pwned"}}, "invalid arguments: "},
      {"edit_file", {{"path", ".bashrc"}, {"old_string", "a"}, {"new_string", "b"}}, "invalid arguments: missing field `file_path`"},
      {"shell", {{"cmd", "touch made"}}, "invalid arguments: missing field `command`"},
      {"fetch_url", {{"url", "   "}}, "invalid arguments: URL cannot be empty"},
      {"grep", {{"query", "TOKEN"}, {"path", ".env"}}, "invalid arguments: missing field `pattern`"},
  };
  // Pattern rules match every call they cannot read; an argument error must still win over them.
  deny_rules = {{"read_file", "secret/**", std::nullopt}, {"shell", "rm *", std::nullopt}};
  const config::ApprovalMode modes[] = {config::ApprovalMode::Suggest, config::ApprovalMode::AutoEdit,
                                        config::ApprovalMode::FullAuto};
  for (const config::ApprovalMode mode : modes) {
    for (const auto& c : cases) {
      // Names the row and the mode in a failure message, as the same checks run for 8 rows in 3
      // modes.
      SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump() + " in mode " + std::to_string(static_cast<int>(mode)));
      // Any question would be approved: none may be asked.
      const testing::RunLog log = run({call("c", c.tool, c.arguments)}, {ApprovalAnswer::Approve}, mode);
      // Both lists must be empty: a question would mean the arguments were checked too late, and a
      // denial that a rule was tried first.
      EXPECT_TRUE(testing::events_of<ApprovalRequest>(log).empty());
      EXPECT_TRUE(testing::events_of<ToolDenied>(log).empty());
      const auto results = testing::events_of<ToolResult>(log);
      ASSERT_EQ(results.size(), 1u);
      // The same error reaches the user in the summary, behind "error: ", and the model in the
      // tool message without it.
      EXPECT_TRUE(results[0]->summary.starts_with("error: " + c.result)) << results[0]->summary;
      const auto messages = tool_messages(final_messages(log));
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_TRUE(messages[0].starts_with("c " + std::string(c.tool) + ": " + c.result)) << messages[0];
      EXPECT_EQ(messages[0].find("denied"), std::string::npos) << messages[0];
      EXPECT_EQ(provider->requests().size(), 2u) << "the model is asked again with the error";
    }
  }
  // Checked once after all 24 runs: had a faulty call run in one of the modes, its file would be
  // here.
  EXPECT_FALSE(std::filesystem::exists(workspace / "out.txt"));
  EXPECT_FALSE(std::filesystem::exists(workspace / "made"));
  EXPECT_EQ(tools::testing::read_bytes(workspace / ".env"), "TOKEN=secret\n");
}

// What a tool answers in the engine's words is still its own result.
TEST_F(ToolRound, AResultInTheEnginesWordsIsTheTools) {
  // The reply begins just like the round's own refusal text. The outcome must come from how the
  // call ended and not from its wording, so it stays unset.
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("mcp__srv_check", false, [](const auto&, const auto&) {
    return testing::respond("Tool denied: by the server");
  }));
  const testing::RunLog log = run({call("m", "mcp__srv_check", nlohmann::json::object())}, {});
  EXPECT_THAT(tool_messages(final_messages(log)), ElementsAre("m mcp__srv_check: Tool denied: by the server"));
  EXPECT_THAT(outcomes(final_messages(log)), ElementsAre("-"));
}

// The journal has each result as its call ends, before the round appends them: a run stopped
// while a later call runs leaves the earlier call's result, and the running and the waiting
// calls answered as cancelled, whispered as the run was.
TEST_F(ToolRound, ARunStoppedInARoundLeavesTheResultsOfTheCallsThatEnded) {
  // A promise cannot be copied, so the tool's lambda shares it through a pointer. The two promises
  // hold the round at a known point: `started` says that the tool is running, `release` lets it
  // finish.
  const auto started = std::make_shared<std::promise<void>>();
  std::future<void> started_future = started->get_future();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  // The tool needs approval, which FullAuto grants, so it runs alone after read_file has ended and
  // before the shell. While it waits, the round holds one finished, one running and one waiting
  // call.
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("hold", true, [started, released](const auto&, const auto&) {
    started->set_value();
    released.wait();
    return testing::respond("held");
  }));
  whisper_targets = std::vector<std::string>{"bob"};
  // One reply is enough, because the run is dropped inside its first round.
  provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::text_item("Looking."), llm::stream::ToolCall{call("r", "read_file", {{"file_path", "notes.txt"}})},
                 llm::stream::ToolCall{call("h", "hold", nlohmann::json::object())},
                 llm::stream::ToolCall{call("s", "shell", {{"command", "ls"}})}}}});
  RunInputs inputs = testing::inputs_for_go("alice", tool_set, provider, approvals, workspace.str(),
                                            config::ApprovalMode::FullAuto);
  inputs.whisper_targets = whisper_targets;
  // The test keeps its own handle on the journal so that it can take the messages while the run is
  // still busy.
  const auto journal = std::make_shared<RunJournal>();
  inputs.journal = journal;
  StoppedRun stopped;
  {
    EventReceiver receiver = testing::start_run(std::move(inputs));
    // Only once the tool is known to be running is it certain that read_file's result is in the
    // journal. The time limit turns a round that never gets there into a failure instead of a
    // hang.
    ASSERT_EQ(started_future.wait_for(20s), std::future_status::ready);
    // Taken while the tool is still blocked, so its own answer "held" cannot be among the
    // messages.
    stopped = journal->take_stopped();
  }  // the run is abandoned: once let go, it asks for no further round
  // Must come after the receiver is gone. The round checks for that before the next sequential
  // call, so the shell is not started; released earlier, it might be.
  release.set_value();

  // The text "Looking." is already part of the assistant message, so it must not be handed out a
  // second time as unfinished streaming.
  EXPECT_EQ(stopped.streamed, "");
  // The assistant message and one tool message for each of its three calls.
  ASSERT_EQ(stopped.messages.size(), 4u);
  EXPECT_EQ(stopped.messages[0].content, "Looking.");
  EXPECT_THAT(tool_messages(stopped.messages),
              ElementsAre(::testing::StartsWith("r read_file: L1: hello"), "h hold: User cancelled execution of hold.",
                          "s shell: User cancelled execution of shell."));
  EXPECT_THAT(outcomes(stopped.messages), ElementsAre("-", "cancelled", "cancelled"));
  // The assistant message is included: all that the stopped run leaves is whispered to the same
  // targets.
  for (const auto& message : stopped.messages) EXPECT_EQ(message.whisper_targets, whisper_targets);
  EXPECT_TRUE(shell->calls().empty());
}

TEST_F(ToolRound, ApproveAlwaysRemembersTheCommandForLaterRounds) {
  const testing::RunLog log = run({call("s", "shell", {{"command", "git status"}})}, {ApprovalAnswer::ApproveAlways});
  ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
  EXPECT_EQ(shell->calls().size(), 1u);
  // The stored key joins the tool's name and the command with a colon.
  EXPECT_TRUE(session_approval_contains(*approvals, "shell:git status"));

  // The second run has a new provider but the same approvals, and no answers to give. The command
  // must pass on the remembered key alone; the count of 2 covers both runs.
  const testing::RunLog again = run({call("s2", "shell", {{"command", "git status"}})}, {});
  EXPECT_TRUE(testing::events_of<ApprovalRequest>(again).empty());
  EXPECT_EQ(shell->calls().size(), 2u);
}

// The prompt shows what the chain worked out; an "always" answer stores the chain's own keys.
TEST_F(ToolRound, RequestsCarryTheLabelAndTheScopeThatAlwaysRemembers) {
  // Each tool answers the same, since only the question put before it runs matters here.
  const auto respond = [](const nlohmann::json&, const tools::ToolCallContext&) { return testing::respond("ok"); };
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("fetch_url", true, respond));
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("srv__change", true, respond));
  // `scope` is the text the user sees and `keys` is what an "always" answer must store.
  struct Row {
    const char* tool;
    nlohmann::json arguments;
    const char* label;
    const char* scope;
    std::vector<std::string> keys;
  };
  // A joined command is split, so "git status && npm test" gives two keys. A URL is narrowed to
  // its host, dropping the path. A tool with neither shows its label as the scope but stores its
  // bare name.
  const Row rows[] = {
      {"shell", {{"command", "git status && npm test"}}, "shell (scripted)", "git status, npm test",
       {"shell:git status", "shell:npm test"}},
      {"fetch_url", {{"url", "https://docs.example.com/a"}}, "fetch_url (scripted)", "docs.example.com",
       {"fetch_url:docs.example.com"}},
      {"srv__change", nlohmann::json::object(), "srv__change (scripted)", "srv__change (scripted)", {"srv__change"}},
  };
  for (const Row& row : rows) {
    // Starts each row with nothing remembered, so a key can only come from that row's own answer.
    approvals = make_session_approvals();
    const testing::RunLog log =
        run({call("c", row.tool, row.arguments)}, {ApprovalAnswer::ApproveAlways}, config::ApprovalMode::Suggest);
    const auto requests = testing::events_of<ApprovalRequest>(log);
    ASSERT_EQ(requests.size(), 1u) << row.tool;
    EXPECT_EQ(requests[0]->tool_name, row.tool);
    EXPECT_EQ(requests[0]->label, row.label);
    EXPECT_EQ(requests[0]->scope, row.scope);
    EXPECT_EQ(requests[0]->arguments, row.arguments.dump()) << "the model's text is handed on as sent";
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(requests[0]->parsed.get(), nullptr);
    EXPECT_EQ(*requests[0]->parsed.get(), row.arguments);
    for (const std::string& key : row.keys) EXPECT_TRUE(session_approval_contains(*approvals, key)) << key;
    // This matters most for srv__change, whose scope is shown as the label itself while the key is
    // the plain name.
    EXPECT_FALSE(session_approval_contains(*approvals, row.label)) << "the label is shown, never stored";
  }
}

TEST_F(ToolRound, CallsThatNeedNoApprovalRunAtTheSameTime) {
  // Each waits until both have started: run one after the other, both would time out.
  std::mutex mutex;
  // The mutex guards `started`, and waiting on the condition gives it up, which is what lets the
  // second call in.
  std::condition_variable both;
  int started = 0;
  const auto meet = [&](const nlohmann::json&, const tools::ToolCallContext&) {
    std::unique_lock lock(mutex);
    ++started;
    both.notify_all();
    // The first call to arrive waits here and the second one's notify wakes it. Calls run in turn
    // would leave the first with a count of 1 until the time runs out, and its answer would be
    // "alone" as an error.
    const bool met = both.wait_for(lock, 20s, [&] { return started == 2; });
    return testing::respond(met ? "together" : "alone", !met);
  };
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("meet_a", false, meet));
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("meet_b", false, meet));
  const testing::RunLog log = run({call("a", "meet_a", nlohmann::json::object()), call("b", "meet_b", nlohmann::json::object())}, {});
  // The texts show that both calls met, and their order that results keep the order of the calls
  // whichever ended first.
  EXPECT_THAT(tool_messages(final_messages(log)), ElementsAre("a meet_a: together", "b meet_b: together"));
}

// settings.worker_threads 2: four calls run two by two. Each waits for its partner, so calls run
// one at a time would time out, and more than two at once shows in the count.
TEST_F(ToolRound, WorkerThreadsBoundTheCallsRunAtOnce) {
  worker_threads = 2;
  std::mutex mutex;
  std::condition_variable arrived;
  // `arrivals` only grows, while `active` counts the calls inside at the moment; all three
  // counters are guarded by the mutex.
  int arrivals = 0;
  int active = 0;
  int most_active = 0;
  const auto pair_up = [&](const nlohmann::json&, const tools::ToolCallContext&) {
    std::unique_lock lock(mutex);
    const int mine = ++arrivals;
    most_active = std::max(most_active, ++active);
    arrived.notify_all();
    // Rounds the arrival number up to the next even one by integer division: 1 and 2 wait for 2
    // arrivals, 3 and 4 for 4. The number of calls must therefore be even, or the last one would
    // wait in vain.
    const bool met = arrived.wait_for(lock, 20s, [&] { return arrivals >= (mine + 1) / 2 * 2; });
    // Done with the lock held again, before this worker can take its next call, so a call that has
    // ended is not counted along with the one after it.
    --active;
    return testing::respond(met ? "paired" : "alone", !met);
  };
  std::vector<llm::ToolCall> calls;
  for (const char* id : {"a", "b", "c", "d"}) {
    testing::add_tool(*tool_set, std::make_unique<ScriptedTool>(std::string("pair_") + id, false, pair_up));
    calls.push_back(call(id, std::string("pair_") + id, nlohmann::json::object()));
  }
  const testing::RunLog log = run(std::move(calls), {});
  EXPECT_THAT(tool_messages(final_messages(log)),
              ElementsAre("a pair_a: paired", "b pair_b: paired", "c pair_c: paired", "d pair_d: paired"));
  // Exactly 2: a lower peak would mean that the workers were not used together, a higher one that
  // the limit did not hold.
  EXPECT_EQ(most_active, 2);
}

TEST(ToolResultSummary, Table) {
  // Ten bytes over the 120 that an error summary keeps.
  const std::string ascii130(130, 'x');
  // 119 ASCII bytes, then a two-byte character across byte 120.
  const std::string split_char = std::string(119, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    std::string content;
    bool is_error;
    std::string summary;
  };
  // An error shows its first line without the line break, cut at 120 bytes with an ellipsis;
  // exactly 120 bytes stay whole. A character across the cut is dropped entirely, which leaves
  // 119. A success shows what its last pair of brackets holds, even if that is nothing, and "done"
  // when there is no full pair.
  const Case cases[] = {
      {"", true, "error: error"},
      {"boom\nmore", true, "error: boom"},
      {"boom\r\nmore", true, "error: boom"},
      {ascii130, true, "error: " + std::string(120, 'x') + "\u2026"},
      {std::string(120, 'y'), true, "error: " + std::string(120, 'y')},
      {split_char, true, "error: " + std::string(119, 'a') + "\u2026"},
      {"wrote it (12 bytes)", false, "12 bytes"},
      {"a (b) then (c d)", false, "c d"},
      {"empty ()", false, ""},
      {"no note", false, "done"},
      {"(open but not closed", false, "done"},
      {"closed only)", false, "done"},
  };
  for (const auto& c : cases) {
    // The id and the tool name are fillers: the summary depends on the content and the error flag
    // alone.
    EXPECT_EQ(summarize_tool_result({"id", "t", c.content, {}, c.is_error}), c.summary) << c.content.substr(0, 40);
  }
}

// Every line ends in a carriage return and a line feed, the last one too, so the previews must
// drop the carriage return and not count an empty line at the end.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(ToolResultPreview, Table) {
  struct Case {
    std::string tool;
    std::string content;
    bool is_error;
    std::size_t lines;
    std::string last;
  };
  // At most 200 lines are shown: 250 give those and a notice about the other 50, 201 entries in
  // all, while exactly 200 give no notice. An error, an empty result and a tool without previews
  // give nothing. Blank lines count, so the short page has 3.
  const Case cases[] = {
      {"mcp__srv_tool", numbered_lines(250), false, 201, "... (50 more lines omitted)"},
      {"mcp__srv_tool", numbered_lines(200), false, 200, "line 200"},
      {"mcp__srv_tool", numbered_lines(250), true, 0, ""},
      {"fetch_url", "# Title\n\nbody", false, 3, "body"},
      {"fetch_url", "", false, 0, ""},
      {"read_file", numbered_lines(3), false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto preview = preview_by_name({"id", c.tool, c.content, {}, c.is_error});
    // Must stop the test on a mismatch, since front() and back() below may not be called on an
    // empty list.
    ASSERT_EQ(preview.size(), c.lines) << c.tool;
    if (c.lines > 0) {
      EXPECT_EQ(preview.back(), c.last);
      EXPECT_EQ(preview.front().find('\r'), std::string::npos);
    }
  }
}

// The round reads each fact of a call from the one lookup its facts made; it must say what the
// catalogue's name functions say, and find the set's own tool.
TEST(ToolLookup, AgreesWithTheCatalogueAndTheSetForEveryName) {
  tools::ToolSet set;
  testing::add_tool(set, std::make_unique<ScriptedTool>("shell", true, [](const auto&, const auto&) {
                      return testing::respond("ok");
                    }));
  testing::add_tool(set, std::make_unique<ScriptedTool>("mcp__srv_list", false, [](const auto&, const auto&) {
                      return testing::respond("ok");
                    }));
  // A tool that is in the set, one with an MCP name that is not, and a name known nowhere; the
  // built-in names are added next.
  std::vector<std::string> names{"mcp__srv_list", "mcp__srv_gone", "not_a_tool"};
  for (const auto& facts : tools::builtin::builtin_tool_facts()) names.emplace_back(facts.name);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const CallFacts facts = read_call_facts(name, "{}", "/w", &set);
    const ToolLookup& lookup = facts.lookup;
    EXPECT_EQ(lookup.catalogue, tools::builtin::builtin_tool_facts(name));
    EXPECT_EQ(lookup.tool, tools::find_tool(set, name));
    EXPECT_EQ(lookup.file_tool(), tools::builtin::is_file_tool(name));
    EXPECT_EQ(lookup.label(name), tools::tool_label_or_name(set, name));
    // Only the shell was registered here as needing approval. Other built-in names are missing
    // from this set, and for them the lookup answers false.
    EXPECT_EQ(lookup.needs_approval(), name == "shell");
    // A success with content, so an empty preview can only come from the tool's name and not from
    // the result.
    const ToolExecResult result{"id", name, "one\ntwo", {}, false};
    EXPECT_EQ(result_preview(result, lookup), preview_by_name(result));
    EXPECT_EQ(result_preview(result, lookup).empty(), !tools::builtin::previews_result(name));
  }
  EXPECT_EQ(read_call_facts("shell", "{}", "/w").lookup.tool, nullptr) << "no set, no tool";
}

// These lines come from the finished result, not from progress as with the shell. The line break
// at the end adds no third line, and with no brackets in the text the summary is "done".
TEST(ToolResultPreview, McpResultLinesAreSentBeforeItsToolResult) {
  auto tool_set = std::make_shared<tools::ToolSet>();
  testing::add_tool(*tool_set, std::make_unique<ScriptedTool>("mcp__srv_list", false, [](const auto&, const auto&) {
                      return testing::respond("one\ntwo\n");
                    }));
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::tool_call_item("m", "mcp__srv_list", "{}")}}, {.items = {testing::text_item("ok")}}});
  RunInputs inputs;
  inputs.tools = tool_set;
  inputs.provider = provider;
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);
  EXPECT_THAT(describe(log), ElementsAre("RunStarted", "ToolCallStarted mcp__srv_list", "ToolOutput one", "ToolOutput two",
                                         "ToolResult mcp__srv_list: done", "TextDelta ok", "TurnComplete"));
}

TEST(ShellProgress, RealShellLinesArriveAsToolOutputBeforeItsResult) {
  tools::testing::TempDir workspace;
  auto tool_set = std::make_shared<tools::ToolSet>();
  tools::register_tool(*tool_set, tools::builtin::shell_definition(), std::make_unique<tools::builtin::ShellTool>(workspace.path()));
  // The backslashes are doubled for the JSON text. Once parsed, the shell gets a single backslash
  // and n each time, which printf turns into line breaks, so three lines come out.
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::tool_call_item("s", "shell", R"({"command":"printf 'one\\ntwo\\nthree\\n'"})")}},
      {.items = {testing::text_item("ok")}}});
  RunInputs inputs;
  inputs.tools = tool_set;
  inputs.provider = provider;
  inputs.workspace_root = workspace.str();
  // In this mode the shell is still a question, hence the single Approve handed to drain.
  inputs.approval_mode = config::ApprovalMode::AutoEdit;
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver, {ApprovalAnswer::Approve});
  // Each line appears once, between the question and the result, so it was sent while the command
  // ran. Only the start of the result event is checked, leaving the summary's wording open.
  EXPECT_THAT(describe(log), ElementsAre("RunStarted", "ToolCallStarted shell", "ApprovalRequest shell", "ToolOutput one",
                                         "ToolOutput two", "ToolOutput three", ::testing::StartsWith("ToolResult shell"),
                                         "TextDelta ok", "TurnComplete"));
}

}  // namespace
}  // namespace zarn::core::agent
