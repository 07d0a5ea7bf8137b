/*
 * Runs isolated tasks against a scripted provider and checks three things: the returned outcome,
 * the events that reached the forward channel, and the requests the model was sent.
 * run_isolated_task returns only when the run is over, so the tests read the forwarded events
 * afterwards from what the channel has buffered. The last two tests call relay_task_events
 * directly, with a run channel they fill or leave empty themselves.
 */
#include "core/task/task.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/agent/scripted_run_test_support.hpp"
#include "core/event_test_support.hpp"

namespace zarn::core::task {
namespace {

using agent::testing::add_tool;
using agent::testing::respond;
using agent::testing::ScriptedProvider;
using agent::testing::ScriptedReply;
using agent::testing::ScriptedTool;
using agent::testing::text_item;
using agent::testing::tool_call_item;

// The provider starts out null and each test sets it before calling config(). Tools must also be
// added before that call, because config() copies the definitions at that moment while sharing the
// tool set itself.
struct Fixture {
  std::shared_ptr<ScriptedProvider> provider;
  std::shared_ptr<tools::ToolSet> tools = std::make_shared<tools::ToolSet>();

  TaskConfig config() const {
    TaskConfig config;
    config.provider = provider;
    config.registry = tools;
    config.tool_definitions = tools->definitions;
    config.system_prompt = "You review.";
    config.task = "check a.txt";
    config.agent_name = "reviewer";
    config.session_approvals = make_session_approvals();
    config.workspace_root = "/tmp";
    return config;
  }
};

// Every forwarded event until the channel ends (bounded, so a broken run fails instead of hanging).
std::vector<AgentEvent> drain(EventReceiver& receiver) {
  std::vector<AgentEvent> events;
  // One deadline covers the whole drain, not each wait. Reaching it ends the loop just as a closed
  // channel does, so a test that cares about the difference has to check for Closed itself.
  const auto deadline = platform::runtime::deadline_after(std::chrono::seconds(30));
  while (auto event = receiver.recv_until(deadline)) events.push_back(std::move(*event));
  return events;
}

TEST(IsolatedTask, AnswerWithoutToolCallsIsTheOutcomeAndTheHistoryIsSystemThenTask) {
  Fixture f;
  // The two text items arrive as separate deltas but form one answer: "all " and "good" become
  // "all good".
  f.provider = std::make_shared<ScriptedProvider>(
      std::vector<ScriptedReply>{{.items = {text_item("all "), text_item("good")}}});
  auto [forward, receiver] = make_event_channel();
  TaskOutcome outcome = run_isolated_task(f.config(), std::move(forward));
  EXPECT_EQ(outcome.text, "all good");
  EXPECT_FALSE(outcome.is_error);

  auto events = drain(receiver);
  // Two deltas and the closing TurnComplete.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<TextDelta>(events[0]).text, "all ");
  EXPECT_EQ(std::get<TextDelta>(events[1]).text, "good");
  EXPECT_TRUE(std::holds_alternative<TurnComplete>(events[2]));
  // Shows that the drain ended because the channel closed and not because its deadline passed.
  EXPECT_EQ(receiver.try_recv().error(), platform::runtime::RecvError::Closed);

  auto requests = f.provider->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].messages.size(), 2u);
  EXPECT_EQ(requests[0].messages[0].role, llm::MessageRole::System);
  EXPECT_EQ(requests[0].messages[0].content, "You review.");
  EXPECT_EQ(requests[0].messages[1].role, llm::MessageRole::User);
  EXPECT_EQ(requests[0].messages[1].content, "check a.txt");
  // The config names the agent "reviewer", but the task message must not carry that name.
  EXPECT_FALSE(requests[0].messages[1].agent_name.has_value());
}

struct OutcomeCase {
  const char* name;
  ScriptedReply reply;
  std::string text;
  bool is_error;
};

class IsolatedTaskOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Each case scripts a single reply, so the run ends after one request, and the last forwarded
// event must agree with the outcome's error flag.
TEST_P(IsolatedTaskOutcome, FinalEventGivesTextAndFlagAndIsForwardedLast) {
  Fixture f;
  f.provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{GetParam().reply});
  auto [forward, receiver] = make_event_channel();
  TaskOutcome outcome = run_isolated_task(f.config(), std::move(forward));
  EXPECT_EQ(outcome.text, GetParam().text);
  EXPECT_EQ(outcome.is_error, GetParam().is_error);
  auto events = drain(receiver);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(is_final_event(events.back()));
  EXPECT_EQ(std::holds_alternative<TurnError>(events.back()), GetParam().is_error);
}

// A reply with no items is a valid empty answer, not an error. A failure of the request itself
// gains a prefix, so "overloaded" becomes "API error: overloaded", while an error inside the
// stream passes through unchanged as "cut off".
INSTANTIATE_TEST_SUITE_P(
    Cases, IsolatedTaskOutcome,
    ::testing::Values(OutcomeCase{"Answer", {.items = {text_item("fine")}}, "fine", false},
                      OutcomeCase{"EmptyAnswer", {.items = {}}, "", false},
                      OutcomeCase{"ProviderFailure", {.failure = llm::LlmError::api("overloaded")},
                                  "API error: overloaded", true},
                      OutcomeCase{"StreamError", {.items = {llm::stream::Error{"cut off"}}}, "cut off", true}),
    [](const auto& test) { return std::string(test.param.name); });

// The status travels from the provider's callback through the run channel and the relay. It must
// come first, since the retry happens before any text.
TEST(IsolatedTask, RetriesAreForwardedAsRetrying) {
  Fixture f;
  llm::RetryStatus status{"rate limit (429)", 1.5, 1, 3};
  f.provider = std::make_shared<ScriptedProvider>(
      std::vector<ScriptedReply>{{.retries = {status}, .items = {text_item("ok")}}});
  auto [forward, receiver] = make_event_channel();
  (void)run_isolated_task(f.config(), std::move(forward));
  auto events = drain(receiver);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<Retrying>(events.front()).status, status);
}

TEST(IsolatedTask, ClosedForwardChannelStillCompletesAndRefusesApprovals) {
  Fixture f;
  auto& writer = add_tool(*f.tools, std::make_unique<ScriptedTool>("change", true, [](const auto&, const auto&) {
    return respond("changed");
  }));
  f.provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {tool_call_item("c1", "change", "{}")}}, {.items = {text_item("gave up")}}});
  auto [forward, receiver] = make_event_channel();
  // Closed before the run starts, so nobody can answer the approval request for the tool call.
  receiver.close();
  TaskOutcome outcome = run_isolated_task(f.config(), std::move(forward));
  EXPECT_EQ(outcome.text, "gave up");
  EXPECT_FALSE(outcome.is_error);
  // The tool must never have run, although the model asked for it.
  EXPECT_TRUE(writer.calls().empty());
  auto requests = f.provider->requests();
  // The refusal does not end the run: the second request carries a tool message for the refused
  // call, and the model then answers "gave up".
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].messages.back().role, llm::MessageRole::Tool);
}

TEST(IsolatedTask, AbandonedRunAsksTheModelNothingMore) {
  Fixture f;
  // Atomic because the tool sets it during the run while the relay thread polls it.
  std::atomic<bool> gone = false;
  add_tool(*f.tools, std::make_unique<ScriptedTool>("step", false, [&](const auto&, const auto&) {
    gone = true;  // the parent's front end leaves while the sub-agent works
    return respond("stepped");
  }));
  f.provider = std::make_shared<ScriptedProvider>(
      std::vector<ScriptedReply>{{.items = {tool_call_item("s", "step", "{}")}}});
  TaskConfig config = f.config();
  config.abandoned = [&] { return gone.load(); };
  auto [forward, receiver] = make_event_channel();
  (void)run_isolated_task(std::move(config), std::move(forward));
  // The tool call would normally lead to a second request with its result. The flag is already set
  // by then, so the watched provider answers without calling the scripted one, and the count stays
  // at 1.
  EXPECT_EQ(f.provider->requests().size(), 1u);
}

TEST(IsolatedTask, RelayStopsAtTheFinalEventAndClosesTheForwardChannel) {
  auto [run_sender, run_receiver] = make_event_channel();
  auto [forward, receiver] = make_event_channel();
  // All three events are queued before the relay starts. It runs on this thread with no abandoned
  // callback, so the TurnError is what makes it return while run_sender is still open.
  run_sender.send(TextDelta{"a"});
  run_sender.send(TurnError{"boom", {}});
  run_sender.send(TextDelta{"after"});
  CollectedRun collected = relay_task_events(std::move(run_receiver), std::move(forward));
  EXPECT_EQ(collected.text, "boom");
  EXPECT_TRUE(collected.is_error);
  auto events = drain(receiver);
  // Only "a" and the error get through; the text queued behind the final event is dropped.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<TurnError>(events[1]));
  // The relay owned the receiver, so its return closes the run channel for the sender.
  EXPECT_TRUE(run_sender.is_closed());
}

TEST(IsolatedTask, RelayOfAnAbandonedRunClosesTheRunChannel) {
  auto [run_sender, run_receiver] = make_event_channel();
  auto [forward, receiver] = make_event_channel();
  // The callback says true from the first check, so the relay returns without waiting for an
  // event, although the run channel is empty and its sender still alive.
  CollectedRun collected = relay_task_events(std::move(run_receiver), std::move(forward), [] { return true; });
  EXPECT_TRUE(collected.text.empty());
  EXPECT_TRUE(run_sender.is_closed());
  // A sender learns from the false result that nobody is reading any more.
  EXPECT_FALSE(run_sender.send(TextDelta{"lost"}));
}

}  // namespace
}  // namespace zarn::core::task
