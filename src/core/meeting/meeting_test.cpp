/*
 * Drives whole meetings of scripted agents and checks what comes out: the order of runs, the
 * reports to the sink, the history, the session file and the requests the providers received. Most
 * tests seat agents with their replies, open the meeting, say a line and run until idle; those
 * about saving, cancelling and polling step through the events themselves. Seating has to come
 * before opening, because open fills the empty places with agents that answer "ok". Tests that
 * loop over cases clear the fixture's state and drop the meeting between turns.
 */
#include "core/meeting/meeting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/meeting/meeting_test_support.hpp"
#include "tools/builtin/builtin_tool_set.hpp"

namespace zarn::core::meeting {
namespace {

namespace fs = std::filesystem;
using agent::testing::ScriptedProvider;
using agent::testing::ScriptedReply;
using agent::testing::ScriptedTool;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// One message and the runs it must lead to. Agents missing from answers are seated by open and say
// "ok", so they mention nobody. The length of finishes is also the expected number of runs.
struct RoutingCase {
  const char* name;
  config::AgentRouting routing;
  std::uint32_t max_rounds;
  std::string line;
  std::map<std::string, std::vector<ScriptedReply>> answers;
  std::vector<std::string> finishes;  // "<agent>[ failed] routed=<names;>[ limit]", in run order
};

TEST_F(MeetingTest, MentionsQueueTheAgentsTheyNameWithinTheRoundLimit) {
  using config::AgentRouting;
  // Take "@a @b go" with a answering "@c first". When a ends, b is still waiting: immediate
  // routing puts c before it, giving a, c, b, while queued routing puts c behind, giving a, b, c.
  // With one round, a's "@b and @c" spends it on b and reports the limit for c, and b's own
  // mention of c finds nothing left.
  const RoutingCase cases[] = {
      {"a mention queues the agent", AgentRouting::Immediate, 10, "@a go", {{"a", {says("ask @b")}}},
       {"a routed=b;", "b routed="}},
      {"no rounds route nothing", AgentRouting::Immediate, 0, "@a go", {{"a", {says("ask @b")}}}, {"a routed="}},
      {"one round routes the first mention only, and nothing later", AgentRouting::Immediate, 1, "@a go",
       {{"a", {says("@b and @c")}}, {"b", {says("b asks @c")}}},
       {"a routed=b; limit", "b routed= limit"}},
      {"immediate routing answers before those already waiting", AgentRouting::Immediate, 10, "@a @b go",
       {{"a", {says("@c first")}}},
       {"a routed=c;", "c routed=", "b routed="}},
      {"queued routing answers after them", AgentRouting::Queued, 10, "@a @b go", {{"a", {says("@c first")}}},
       {"a routed=c;", "b routed=", "c routed="}},
      {"immediate routing moves a waiting agent forward", AgentRouting::Immediate, 10, "@a @b @c go",
       {{"a", {says("@c now")}}},
       {"a routed=c;", "c routed=", "b routed="}},
      {"neither the author nor @all is routed", AgentRouting::Immediate, 10, "@a go", {{"a", {says("@a and @all")}}},
       {"a routed="}},
      {"a whisper routes only among its targets", AgentRouting::Immediate, 10, "#a #b psst",
       {{"a", {says("tell @c")}}},
       {"a routed=", "b routed="}},
      {"a failed run routes nothing", AgentRouting::Immediate, 10, "@a go", {{"a", {fails_after("ask @b")}}},
       {"a failed routed="}},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // seat appends to config_.agents and open skips names already in providers_, so agents left
    // from the case before would be doubled or answer from the wrong script.
    config_ = {};
    setup_ = {};
    providers_.clear();
    sink_ = {};
    for (const auto& [name, replies] : c.answers) seat(name, replies);
    Meeting& meeting = open(c.routing, c.max_rounds);
    say(c.line);
    const MessageOutcome outcome = meeting.run_until_idle();
    EXPECT_EQ(sink_.finishes(), c.finishes);
    EXPECT_EQ(outcome.runs, c.finishes.size());
    EXPECT_TRUE(meeting.queue().empty());
    // The meeting was opened on config_, setup_ and sink_, so it goes before the next case assigns
    // them anew.
    meeting_.reset();
  }
}

// The single scripted reply of a serves both messages. With a limit of one, a count carried over
// from the first message would leave b out of the second, and the starts would be a, b, a.
TEST_F(MeetingTest, TheRoundLimitCountsAgainForEveryUserMessage) {
  seat("a", {says("over to @b")});
  Meeting& meeting = open(config::AgentRouting::Immediate, 1);
  say("@a go");
  meeting.run_until_idle();
  say("@a again");
  meeting.run_until_idle();
  EXPECT_THAT(sink_.starts(), ElementsAre("a", "b", "a", "b"));
}

TEST_F(MeetingTest, AgentsAreToldAboutTheOthersOnlyWhenTheyMayHandOver) {
  for (const std::uint32_t rounds : {0u, 3u}) {
    SCOPED_TRACE(rounds);
    config_ = {};
    setup_ = {};
    providers_.clear();
    open(config::AgentRouting::Immediate, rounds);
    say("@a go");
    meeting_->run_until_idle();
    const auto requests = providers_.at("a")->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].messages.front().role, llm::MessageRole::System);
    const std::string& prompt = requests[0].messages.front().content;
    // "Agent b" is the display name that seat gives b, and the line said does not contain it, so
    // finding it in the system message means that a was told about b. The two sides must agree:
    // absent at 0 rounds, present at 3.
    EXPECT_EQ(prompt.find("Agent b") != std::string::npos, rounds > 0) << prompt;
    meeting_.reset();
  }
}

TEST_F(MeetingTest, AWhisperMarksEveryMessageOfItsRunsAndStaysHiddenFromTheOthers) {
  seat("a", {says("whispered reply")});
  Meeting& meeting = open();
  say("#a #b the secret word");
  meeting.run_until_idle();
  EXPECT_THAT(sink_.starts(), ElementsAre("a [whisper]", "b [whisper]"));
  const Targets targets = std::vector<std::string>{"a", "b"};
  // The user's line and the answers of a and b, all three carrying the same targets.
  ASSERT_EQ(meeting.history().size(), 3u);
  for (const auto& message : meeting.history()) EXPECT_EQ(message.whisper_targets, targets) << message.content;
  meeting.wait_for_saves();
  // The marks must survive in the file as well, or a whisper would be open to everybody once the
  // session is loaded again.
  auto file = persistence::load_session(meeting.sessions_dir(), meeting.session_id());
  ASSERT_TRUE(file.has_value());
  for (const auto& entry : file->messages) EXPECT_EQ(entry.whisper_targets, targets) << entry.content;
  // b was whispered to, so it reads what a whispered.
  EXPECT_THAT(seen_by("b"), HasSubstr("whispered reply"));

  say("@c what did they say?");
  meeting.run_until_idle();
  // The whisper took places 0 to 2, so 3 is the new line and the last message is c's answer.
  // Neither may inherit the targets of the message before.
  EXPECT_EQ(meeting.history().at(3).whisper_targets, std::nullopt);
  EXPECT_EQ(meeting.history().back().whisper_targets, std::nullopt);
  EXPECT_THAT(sink_.starts(), ElementsAre("a [whisper]", "b [whisper]", "c"));
  const std::string c_saw = seen_by("c");
  EXPECT_THAT(c_saw, HasSubstr("what did they say?"));
  // seen_by joins every message of every request c received, the system prompt included, so a leak
  // by any of these ways would show here.
  EXPECT_EQ(c_saw.find("secret word"), std::string::npos) << c_saw;
  EXPECT_EQ(c_saw.find("whispered reply"), std::string::npos) << c_saw;
}

TEST_F(MeetingTest, TheSessionIsSavedAfterTheUserMessageAndAfterEachRun) {
  seat("a", {says("ask @b", 3, 4)});
  seat("b", {says("done", 5, 6)});
  Meeting& meeting = open();
  // A meeting in which nothing was said has no session id and leaves no directory behind.
  EXPECT_TRUE(meeting.session_id().empty());
  EXPECT_FALSE(fs::exists(meeting.sessions_dir()));

  say("@a go");
  EXPECT_THAT(saved(), ElementsAre("user:-:@a go"));

  ASSERT_TRUE(meeting.start_next_agent());
  // A second start during a run is refused and must not disturb the first, which the loop below
  // then follows to its end.
  EXPECT_FALSE(meeting.start_next_agent()) << "one run at a time";
  // The run's own events change nothing on disk; its end does.
  Step step = Step::Handled;
  while ((step = meeting.handle_next_event()) == Step::Handled) {
    // saved waits for the saver before it reads, so a save wrongly set off by an event would
    // already be in the file.
    EXPECT_THAT(saved(), ElementsAre("user:-:@a go"));
  }
  EXPECT_EQ(step, Step::RunEnded);
  EXPECT_THAT(saved(), ElementsAre("user:-:@a go", "assistant:a:ask @b"));
  // The mention of b was routed as the run of a ended, before anything else was started.
  EXPECT_THAT(meeting.queue(), ElementsAre("b"));

  ASSERT_TRUE(meeting.start_next_agent());
  while (meeting.handle_next_event() != Step::RunEnded) {
  }
  EXPECT_THAT(saved(), ElementsAre("user:-:@a go", "assistant:a:ask @b", "assistant:b:done"));
  // With the queue empty there is nothing to start, and without a run the next event is reported
  // as idle instead of being waited for.
  EXPECT_FALSE(meeting.start_next_agent());
  EXPECT_EQ(meeting.handle_next_event(), Step::Idle);

  meeting.wait_for_saves();
  auto file = persistence::load_session(meeting.sessions_dir(), meeting.session_id());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->session.id, meeting.session_id());
  EXPECT_THAT(file->session.agents, ElementsAre("a", "b", "c"));
  // The third number is the total: 3 prompt and 4 completion tokens make 7.
  EXPECT_EQ(file->messages[1].usage, (persistence::UsageEntry{3, 4, 7}));
  EXPECT_EQ(file->messages[2].usage, (persistence::UsageEntry{5, 6, 11}));
  EXPECT_EQ(meeting.usage_by_agent().at("a"), (persistence::AgentTokens{3, 4}));
  EXPECT_EQ(meeting.usage_by_agent().at("b"), (persistence::AgentTokens{5, 6}));
  // An agent that never ran has no entry at all, not one with zeros.
  EXPECT_FALSE(meeting.usage_by_agent().contains("c"));
}

// A cancelled run leaves what it had streamed (if anything) marked as cancelled, saved, and
// nobody else of the message answers; the meeting takes the next message at once.
TEST_F(MeetingTest, ACancelledRunKeepsOnlyItsPartialAnswerAndEndsTheRound) {
  // As a local, the gate goes when the test body ends, before the fixture and its providers. A
  // scripted answer still held is therefore let go before they are taken down, also when an
  // assertion leaves the test early.
  Gate gate;
  seat("a", {{.items = {agent::testing::text_item("half "), agent::testing::text_item("an answer")}, .held = gate.held},
             {.held = gate.held}});
  Meeting& meeting = open();
  // Without a run there is nothing to cancel, and the call says so by returning false.
  EXPECT_FALSE(meeting.cancel_run());
  say("@a @b go");
  ASSERT_TRUE(meeting.start_next_agent());
  do {
    ASSERT_EQ(meeting.handle_next_event(), Step::Handled);
  } while (sink_.lines.back() != "text a: an answer");
  ASSERT_TRUE(meeting.cancel_run());
  EXPECT_FALSE(meeting.run_active());
  // b was still waiting for its turn; the cancel drops it too.
  EXPECT_TRUE(meeting.queue().empty());
  EXPECT_THAT(saved(), ElementsAre("user:-:@a @b go", "assistant:a:half an answer\n\n[Cancelled by user]"));

  say("@a again");
  ASSERT_TRUE(meeting.start_next_agent());
  // The second reply is held without any items, so this run has no text to keep. Only the user's
  // line is added to the file, with no empty answer after it.
  ASSERT_TRUE(meeting.cancel_run());  // nothing streamed: nothing kept, still saved
  EXPECT_THAT(saved(), ElementsAre("user:-:@a @b go", "assistant:a:half an answer\n\n[Cancelled by user]",
                                   "user:-:@a again"));
}

// Stopped while its shell command runs, by Esc (cancel_run) or by a way out of the program
// (leave, as prompt mode on SIGINT), a run leaves what it did: its text and the call in the
// round's message, the call answered as cancelled by the user, saved so and sent so before the
// next message; what the command did stays. Alike when the call was asked about first.
struct StoppedInAShellCall {
  config::ApprovalMode mode;
  bool leaving;
};

class ShellCallStopped : public MeetingTest, public ::testing::WithParamInterface<StoppedInAShellCall> {};

TEST_P(ShellCallStopped, TheRoundStaysWithTheCallCancelled) {
  // The command makes a file and then sleeps: the file shows that it has started, and the sleep
  // keeps it running while the run is stopped. The second reply is for the message that follows.
  seat("a",
       {{.items = {agent::testing::text_item("Let me run it."),
                   agent::testing::tool_call_item("c1", "shell", R"({"command":"touch made && sleep 30"})"),
                   agent::testing::usage_item(1, 1)}},
        says("Next.")},
       tools::builtin::build_builtin_tool_set(project_.path(), true, {}), GetParam().mode);
  // Matters only for the mode that asks. There the request is answered as soon as its event is
  // handled, and the command can start.
  sink_.answer = ApprovalAnswer::Approve;
  Meeting& meeting = open();
  say("@a go");
  ASSERT_TRUE(meeting.start_next_agent());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Events have to be handled while waiting, since the approval reaches the sink only through
  // them. A run that ended here would have finished before it could be stopped, so that fails the
  // test, as does a command that has not started after 10 seconds.
  while (!fs::exists(project_.path() / "made")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the command did not start";
    ASSERT_NE(meeting.handle_available_events(), Step::RunEnded);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (GetParam().leaving) {
    // True means that the last save was finished within the time allowed.
    EXPECT_TRUE(meeting.leave(kLeaveSaveWait));
  } else {
    ASSERT_TRUE(meeting.cancel_run());
  }
  EXPECT_FALSE(meeting.run_active());

  const std::vector<llm::ChatMessage>& history = meeting.history();
  // The user's line, the answer with its call, and the result that belongs to the call. A call
  // without its result would leave the round incomplete for the next request.
  ASSERT_EQ(history.size(), 3u);
  ASSERT_TRUE(history[1].tool_calls.has_value());
  EXPECT_EQ(history[1].tool_calls->at(0).name, "shell");
  EXPECT_EQ(history[2].tool_call_id, "c1");
  EXPECT_EQ(history[2].tool_outcome, llm::ToolOutcome::Cancelled);
  EXPECT_THAT(saved(), ElementsAre("user:-:@a go", "assistant:a:Let me run it.", "tool:shell:User cancelled execution of shell."));
  // Read once more because saved shows only role, name and content, not the outcome.
  auto file = persistence::load_session(meeting.sessions_dir(), meeting.session_id());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->messages.at(2).tool_outcome, "cancelled");
  EXPECT_TRUE(fs::exists(project_.path() / "made"));

  say("@a next");
  meeting.run_until_idle();
  const auto requests = providers_.at("a")->requests();
  // One request led to the call and one belongs to the new message. A third would mean that the
  // stopped run had gone back to the model with the cancelled result.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[1].conversation(), ElementsAre("user:@a go", "assistant:Let me run it.",
                                                     "tool:User cancelled execution of shell.", "user:@a next"));
}

INSTANTIATE_TEST_SUITE_P(Ways, ShellCallStopped,
                         ::testing::Values(StoppedInAShellCall{config::ApprovalMode::FullAuto, false},
                                           StoppedInAShellCall{config::ApprovalMode::Suggest, false},
                                           StoppedInAShellCall{config::ApprovalMode::FullAuto, true}),
                         [](const ::testing::TestParamInfo<StoppedInAShellCall>& way) {
                           // Gives FullAutoCancelled, AskedCancelled and FullAutoLeaving.
                           // GoogleTest wants the names within a suite to be distinct and made of
                           // letters, digits and underscores.
                           return std::string(way.param.mode == config::ApprovalMode::Suggest ? "Asked" : "FullAuto") +
                                  (way.param.leaving ? "Leaving" : "Cancelled");
                         });

// Every failed save is told, the first of a streak apart from the later ones, and once when saves
// hold again; until then the meeting knows that the conversation is not on disk.
TEST_F(MeetingTest, EveryFailedSaveIsReportedAndTheConversationGoesOn) {
  seat("a", {says("one"), says("two"), says("three")});
  // A plain file stands where the sessions directory belongs, so every save fails in the same way
  // until it is removed.
  project_.write(".zarn/sessions", "not a directory");
  Meeting& meeting = open();
  say("@a go");
  meeting.run_until_idle();
  EXPECT_FALSE(meeting.wait_for_saves());
  const std::string file = meeting.session_id() + ".toml";
  const std::string failed = "failed " + file + ": IO error: Not a directory";
  const std::string again = "failed again " + file + ": IO error: Not a directory";
  ASSERT_THAT(sink_.save_reports, Not(IsEmpty()));
  EXPECT_EQ(sink_.save_reports.front(), failed);
  // How many saves an exchange makes is not fixed here; the count is kept only to show that the
  // second one adds to it.
  const std::size_t first_exchange = sink_.save_reports.size();
  say("@a again");
  meeting.run_until_idle();
  EXPECT_FALSE(meeting.wait_for_saves());
  EXPECT_GT(sink_.save_reports.size(), first_exchange) << "the second exchange's failed saves are told too";
  // Only the very first report says "failed". Those of the second exchange say "failed again" too,
  // so a streak runs on across user messages.
  EXPECT_THAT(std::vector(sink_.save_reports.begin() + 1, sink_.save_reports.end()), Each(again));
  ASSERT_TRUE(meeting.save_failure().has_value());
  EXPECT_EQ(meeting.save_failure()->file, meeting.sessions_dir() / file);
  EXPECT_EQ(meeting.history().size(), 4u);

  // With the file gone the directory can be made, and the next save succeeds.
  fs::remove(meeting.sessions_dir());
  sink_.save_reports.clear();
  say("@a back");
  EXPECT_TRUE(meeting.wait_for_saves());
  // Exactly one report, as the reports were cleared just before and a save that holds is told only
  // after a failure.
  EXPECT_THAT(sink_.save_reports, ElementsAre("saved " + file));
  EXPECT_FALSE(meeting.save_failure().has_value());
  // Two exchanges of two messages each, and the line just said, whose answer was never started: 4
  // + 1 = 5.
  EXPECT_EQ(saved().size(), 5u) << "the save that holds has the whole conversation";
}

TEST_F(MeetingTest, ARunsEventsBecomeItsToolRoundsAndOneAnswerWithTheSummedUsage) {
  auto tools = std::make_shared<tools::ToolSet>();
  ScriptedTool& probe = agent::testing::add_tool(
      *tools, std::make_unique<ScriptedTool>("probe", false, [](const auto&, const auto&) {
        return agent::testing::respond("probed");
      }));
  // The first reply asks for the tool and the second is given once its result is back, so one run
  // makes two requests to the provider.
  seat("a", {calls_probe("Let me look", 3, 1), says("Done", 5, 2)}, tools);
  Meeting& meeting = open();
  say("@a look");
  const MessageOutcome outcome = meeting.run_until_idle();
  EXPECT_EQ(outcome.runs, 1u);
  EXPECT_EQ(outcome.failed_runs, 0u);
  EXPECT_EQ(probe.calls().size(), 1u);
  // Text is reported as it comes in both rounds, but "complete" appears once, for the final
  // answer.
  EXPECT_THAT(sink_.lines, ElementsAre("start a", "text a: Let me look", "tool a: probe", "result a: done",
                                       "text a: Done", "complete a: Done", "finished a routed="));

  const auto& history = meeting.history();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[1].content, "Let me look");
  ASSERT_TRUE(history[1].tool_calls.has_value());
  EXPECT_EQ(history[1].tool_calls->at(0).id, "c1");
  EXPECT_EQ(history[2].role, llm::MessageRole::Tool);
  EXPECT_EQ(history[2].tool_call_id, "c1");
  EXPECT_EQ(history[3].content, "Done");
  EXPECT_EQ(history[3].agent_name, "a");
  EXPECT_FALSE(history[3].tool_calls.has_value());
  // The sum over both requests of the run: 3 + 5 = 8 prompt and 1 + 2 = 3 completion tokens, 11
  // together.
  EXPECT_EQ(history[3].usage, (llm::TokenUsage{8, 3, 11}));
  EXPECT_EQ(meeting.usage_by_agent().at("a"), (persistence::AgentTokens{8, 3}));
  EXPECT_THAT(saved(), ElementsAre("user:-:@a look", "assistant:a:Let me look", "tool:probe:probed", "assistant:a:Done"));

  // The next run (the last scripted answer again) adds to the agent's totals.
  say("@a again");
  meeting.run_until_idle();
  // Only "Done" with its 5 and 2 tokens is given this time, so 8 grows to 13 and 3 to 5.
  EXPECT_EQ(meeting.usage_by_agent().at("a"), (persistence::AgentTokens{13, 5}));
}

TEST_F(MeetingTest, AFailedRunKeepsItsPartialAnswerAndTheNextAgentStillRuns) {
  seat("a", {fails_after("half an answer")});
  Meeting& meeting = open();
  say("@a @b go");
  const MessageOutcome outcome = meeting.run_until_idle();
  // A failed run counts among the runs as well; failed_runs is a part of runs, not an addition to
  // it.
  EXPECT_EQ(outcome.runs, 2u);
  EXPECT_EQ(outcome.failed_runs, 1u);
  EXPECT_THAT(sink_.finishes(), ElementsAre("a failed routed=", "b routed="));
  EXPECT_THAT(saved(), ElementsAre("user:-:@a @b go", "assistant:a:half an answer\n\n[Error: connection reset]",
                                   "assistant:b:ok"));
  // The scripted failure comes before any usage was sent, so there is nothing to enter for a.
  EXPECT_FALSE(meeting.usage_by_agent().contains("a"));
}

TEST_F(MeetingTest, ApprovalRequestsReachTheSinkWithTheirResponder) {
  // Both answers go through the same script. A denial keeps the tool from being called but does
  // not end the run: the agent still gets its second reply, "Thanks".
  for (const ApprovalAnswer answer : {ApprovalAnswer::Approve, ApprovalAnswer::Deny}) {
    SCOPED_TRACE(static_cast<int>(answer));
    config_ = {};
    setup_ = {};
    providers_.clear();
    sink_ = {};
    sink_.answer = answer;
    auto tools = std::make_shared<tools::ToolSet>();
    ScriptedTool& probe = agent::testing::add_tool(
        *tools, std::make_unique<ScriptedTool>("probe", true, [](const auto&, const auto&) {
          return agent::testing::respond("probed");
        }));
    seat("a", {calls_probe("May I?", 1, 1), says("Thanks")}, tools, config::ApprovalMode::Suggest);
    open();
    say("@a probe");
    meeting_->run_until_idle();
    EXPECT_THAT(sink_.lines, ::testing::Contains("approval a: probe"));
    EXPECT_EQ(probe.calls().size(), answer == ApprovalAnswer::Approve ? 1u : 0u);
    EXPECT_EQ(meeting_->history().back().content, "Thanks");
    meeting_.reset();
  }
}

// A front end's poll() loop: no thread of its own, the approval answered on a later turn.
TEST_F(MeetingTest, APollLoopDrivesTheMeetingStepByStep) {
  auto tools = std::make_shared<tools::ToolSet>();
  ScriptedTool& probe = agent::testing::add_tool(
      *tools, std::make_unique<ScriptedTool>("probe", true, [](const auto&, const auto&) {
        return agent::testing::respond("probed");
      }));
  seat("a", {calls_probe("May I?", 1, 1), says("Thanks, @b")}, tools, config::ApprovalMode::Suggest);
  // The sink keeps each request instead of answering it, so the responder is used only after the
  // handling of events has returned.
  sink_.hold_approvals = true;
  Meeting& meeting = open();
  say("@a probe");
  // Handling events before anything was started is harmless and reports idle.
  EXPECT_EQ(meeting.handle_available_events(), Step::Idle);

  std::size_t runs_ended = 0;
  bool going = meeting.start_next_agent();
  while (going) {
    // Asked for on each turn, because a descriptor exists only during a run, as the last check of
    // this test shows, and the loop goes through two runs.
    auto fd = meeting.run_fd();
    ASSERT_TRUE(fd.has_value()) << fd.error().message();
    pollfd watched{.fd = *fd, .events = POLLIN, .revents = 0};
    // Only a bound against a hung test: the fd becomes readable by itself.
    ASSERT_EQ(::poll(&watched, 1, 30'000), 1);
    const Step step = meeting.handle_available_events();
    // The tool waits for this answer. Without it the run would make no more progress, and the next
    // poll would run into its 30 second bound.
    for (auto& request : sink_.held) request.responder.send(ApprovalAnswer::Approve);
    sink_.held.clear();
    if (step == Step::RunEnded) {
      ++runs_ended;
      // The mention in a's answer has put b in the queue, so this starts a second run; after b
      // nothing is left and the loop ends.
      going = meeting.start_next_agent();
    }
  }
  EXPECT_EQ(runs_ended, 2u);
  EXPECT_EQ(probe.calls().size(), 1u);
  EXPECT_THAT(sink_.starts(), ElementsAre("a", "b"));
  EXPECT_THAT(saved(), ElementsAre("user:-:@a probe", "assistant:a:May I?", "tool:probe:probed",
                                   "assistant:a:Thanks, @b", "assistant:b:ok"));
  EXPECT_FALSE(meeting.run_fd().has_value());
}

TEST_F(MeetingTest, SubmittingLeavesOutWhoIsNotBuiltAndRefusesWhenNobodyIs) {
  // d is known to the configuration, so its name parses, but it has no entry in setup_ and cannot
  // run.
  config::AgentConfig& unbuilt = config_.agents.emplace_back();
  unbuilt.name = "d";
  Meeting& meeting = open();

  auto nobody = meeting.submit(*meeting.parse("@d hi"), "@d hi");
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().kind, SubmitError::Kind::NoAvailableAgents);
  EXPECT_THAT(nobody.error().unavailable, ElementsAre("d"));
  EXPECT_EQ(nobody.error().message(), "No available agents to process the request");
  // A refused line leaves nothing behind, neither a message nor a session on disk.
  EXPECT_THAT(meeting.history(), IsEmpty());
  EXPECT_FALSE(fs::exists(meeting.sessions_dir()));

  // The line that is parsed decides who is addressed, while the second argument is what gets
  // stored. Here they differ by the text added after the line.
  auto some = meeting.submit(*meeting.parse("@d @b hi"), "@d @b hi\n<stdin>x</stdin>");
  ASSERT_TRUE(some.has_value());
  EXPECT_THAT(some->queued, ElementsAre("b"));
  EXPECT_THAT(some->unavailable, ElementsAre("d"));
  ASSERT_EQ(meeting.history().size(), 1u);
  EXPECT_EQ(meeting.history()[0].content, "@d @b hi\n<stdin>x</stdin>");
  // The addressee keeps every name as given, d included, although only b was queued.
  EXPECT_EQ(meeting.history()[0].addressee, "d,b");

  ASSERT_TRUE(meeting.start_next_agent());
  // Refused during a run even though a is built and free. The run of b goes on untouched, and a is
  // not queued for later, as the starts show.
  auto busy = meeting.submit(*meeting.parse("@a hi"), "@a hi");
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, SubmitError::Kind::RunActive);
  meeting.run_until_idle();
  EXPECT_THAT(sink_.starts(), ElementsAre("b"));

  // An unaddressed line goes to the default agent (b answered last), and is stored as
  // addressed to it.
  auto unaddressed = meeting.submit(*meeting.parse("hello"), "hello");
  ASSERT_TRUE(unaddressed.has_value());
  EXPECT_THAT(unaddressed->queued, ElementsAre("b"));
  EXPECT_EQ(meeting.history().back().addressee, "b");
}

// A line with the lines answered before it, and all that submitting it must report and store.
struct SubmitCase {
  const char* name;
  std::vector<std::string> earlier;  // lines answered before, in order
  std::string line;
  std::vector<std::string> targets;
  std::vector<std::string> queued;
  std::vector<std::string> unavailable;
  std::optional<std::string> addressee;
  Targets whisper_targets;
};

// One resolution of the line gives the echo, the queue and the whisper alike.
TEST_F(MeetingTest, SubmitResolvesTheLineOnceAndChoosesTheDefaultAddressee) {
  // In the third case a answers and f then fails, so the unaddressed line still goes to a. With
  // nobody having answered, c is taken as the head of the reply order. For "@all" the unbuilt d is
  // left out without being reported, whereas naming it directly lists it as unavailable.
  const SubmitCase cases[] = {
      {"unaddressed, nobody answered yet: the first of the reply order", {}, "hello", {"c"}, {"c"}, {}, "c", {}},
      {"unaddressed: whoever answered last", {"@a one", "@b two"}, "hello", {"b"}, {"b"}, {}, "b", {}},
      {"a failed run does not make the default", {"@a one", "@f boom"}, "hello", {"a"}, {"a"}, {}, "a", {}},
      {"@all: the built agents in reply order", {}, "@all hi", {"c", "a", "b", "f"}, {"c", "a", "b", "f"}, {}, "all", {}},
      {"several names: all shown, the built ones queued", {}, "@d @b hi", {"d", "b"}, {"b"}, {"d"}, "d,b", {}},
      {"a whisper's targets are its resolved names", {}, "#b #a psst", {"b", "a"}, {"b", "a"}, {}, "b,a",
       std::vector<std::string>{"b", "a"}},
  };
  for (const SubmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    config_ = {};
    setup_ = {};
    providers_.clear();
    seat("f", {fails_after("half")});
    config_.agents.emplace_back().name = "d";
    // Differs from the order of seating, so the cases can tell the two apart. f is not named here;
    // open completes the order, which puts it last.
    config_.settings.reply_order = {"c", "a", "b"};
    Meeting& meeting = open();
    for (const std::string& line : c.earlier) {
      say(line);
      meeting.run_until_idle();
    }
    auto submitted = meeting.submit(*meeting.parse(c.line), c.line);
    ASSERT_TRUE(submitted.has_value()) << submitted.error().message();
    EXPECT_EQ(submitted->targets, c.targets);
    EXPECT_EQ(submitted->queued, c.queued);
    EXPECT_EQ(submitted->unavailable, c.unavailable);
    // The queue is read before any run starts, so it still holds exactly what the result says was
    // queued.
    EXPECT_THAT(meeting.queue(), ::testing::ElementsAreArray(c.queued));
    EXPECT_EQ(meeting.history().back().addressee, c.addressee);
    EXPECT_EQ(meeting.history().back().whisper_targets, c.whisper_targets);
    meeting_.reset();
  }
}

TEST_F(MeetingTest, AnUnaddressedLineWithoutAnyBuiltAgentIsRefusedAndNotKept) {
  config_.agents.emplace_back().name = "d";
  config::fill_reply_order(config_);
  // Built by hand, because open would seat a, b and c, and this meeting must have no built agent.
  Meeting meeting(config_, MeetingSetup{.agents = setup_},
                  MeetingOptions{.working_directory = project_.path(), .keep_unanswered = true},
                  sink_);
  EXPECT_EQ(meeting.default_addressee(), std::nullopt);
  auto refused = meeting.submit(*meeting.parse("hello"), "hello");
  ASSERT_FALSE(refused.has_value());
  // keep_unanswered does not help here: without an addressee there is nobody to store the line
  // for.
  EXPECT_EQ(refused.error().kind, SubmitError::Kind::NoDefaultAgent);
  EXPECT_EQ(refused.error().message(), "No agents available — use @name to specify a target agent");
  EXPECT_THAT(meeting.history(), IsEmpty());

  // A kept message nobody can answer is submitted with nobody queued.
  auto kept = meeting.submit(*meeting.parse("@d hi"), "@d hi");
  // The same line is refused with NoAvailableAgents when keep_unanswered is not set.
  ASSERT_TRUE(kept.has_value());
  EXPECT_THAT(kept->targets, ElementsAre("d"));
  EXPECT_THAT(kept->queued, IsEmpty());
  EXPECT_THAT(kept->unavailable, ElementsAre("d"));
  EXPECT_EQ(meeting.history().size(), 1u);
  EXPECT_FALSE(meeting.start_next_agent());
}

}  // namespace
}  // namespace zarn::core::meeting
