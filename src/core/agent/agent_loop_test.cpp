/*
 * Runs the agent loop against a scripted provider and scripted tools, and checks the events,
 * messages and requests that come out. Most tests build a TestRun, start it on its own thread,
 * drain the receiver until the run has ended and then look at the log, whose last event holds the
 * outcome. The last two close the receiver in the middle of a run instead. They have no final
 * event to wait for, so they wait for the provider to be destroyed before they check what the run
 * did.
 */
#include "core/agent/agent_loop.hpp"

#include <poll.h>

#include <atomic>
#include <future>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent/scripted_run_test_support.hpp"
#include "core/event_test_support.hpp"
#include "platform/text/shared_text_test_support.hpp"

namespace zarn::core::agent {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedProvider;
using testing::ScriptedReply;
using testing::ScriptedTool;
using ::testing::ElementsAre;

// The provider and tools are shared with the run, so a test can still ask them what happened once
// it is over.
struct TestRun {
  std::shared_ptr<ScriptedProvider> provider;
  std::shared_ptr<tools::ToolSet> tools = std::make_shared<tools::ToolSet>();

  // Builds fresh inputs on each call, so a test can change its copy before starting. The two
  // messages here are part of the request sizes the tests count.
  RunInputs inputs() const {
    RunInputs in;
    in.agent_name = "alice";
    in.conversation = {llm::ChatMessage{.role = llm::MessageRole::System, .content = "be brief"},
                       llm::ChatMessage{.role = llm::MessageRole::User, .content = "hi"}};
    in.tools = tools;
    in.provider = provider;
    in.session_approvals = make_session_approvals();
    // In this mode the probe runs unasked, while the shell call further down has to wait for an
    // approval.
    in.approval_mode = config::ApprovalMode::AutoEdit;
    return in;
  }
};

// The set takes over the tool; the returned reference is for counting its calls and is good only
// as long as the set lives.
ScriptedTool& add_probe(tools::ToolSet& set) {
  return testing::add_tool(set, std::make_unique<ScriptedTool>("probe", false, [](const nlohmann::json&, const auto&) {
                             return testing::respond("probed (1 item)");
                           }));
}

ScriptedReply always_probe() {
  return {.items = {testing::tool_call_item("call", "probe", "{}"), testing::usage_item(1, 1)}};
}

// The script has a single reply, yet 26 requests are answered with it, so the test relies on the
// provider repeating its last reply. The limit of 25 comes from the inputs' default, as the test
// sets none.
TEST(AgentLoop, ModelThatAlwaysCallsToolsHitsTheRoundLimit) {
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{always_probe()})};
  ScriptedTool& probe = add_probe(*run.tools);
  EventReceiver receiver = testing::start_run(run.inputs());
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(log.ended);
  ASSERT_FALSE(log.events.empty());
  EXPECT_TRUE(std::holds_alternative<RunStarted>(log.events.front()));
  ASSERT_TRUE(std::holds_alternative<TurnError>(log.events.back()));
  const auto& error = std::get<TurnError>(log.events.back());
  EXPECT_EQ(error.message, "Tool call loop exceeded maximum of 25 rounds");
  // Each of the 25 rounds leaves two messages, the assistant's call and the tool's result. The
  // 26th answer is refused and leaves none.
  ASSERT_EQ(error.messages.size(), 50u);
  for (std::size_t i = 0; i < error.messages.size(); i += 2) {
    EXPECT_EQ(error.messages[i].role, llm::MessageRole::Assistant);
    EXPECT_EQ(error.messages[i].agent_name, "alice");
    EXPECT_EQ(error.messages[i + 1].role, llm::MessageRole::Tool);
    EXPECT_EQ(error.messages[i + 1].content, "probed (1 item)");
  }
  // One request more than there are tool rounds: the loop has to see a further answer asking for
  // tools before it can refuse it.
  EXPECT_EQ(run.provider->requests().size(), 26u);
  EXPECT_EQ(probe.calls().size(), 25u);
  // The last request carries every round's messages after the two it started with.
  EXPECT_EQ(run.provider->requests().back().messages.size(), 52u);
  // Counts over the whole log, so a final event sent too early is caught as well as a second one
  // at the end.
  std::size_t finals = 0;
  for (const auto& event : log.events) finals += is_final_event(event);
  EXPECT_EQ(finals, 1u);
}

// The limit is compared before the tools run, and round 0 already meets a limit of 0. The provider
// is still asked once, and an answer without calls would have completed the run.
TEST(AgentLoop, RoundLimitZeroRefusesTheFirstToolCall) {
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{always_probe()})};
  ScriptedTool& probe = add_probe(*run.tools);
  RunInputs inputs = run.inputs();
  inputs.max_tool_rounds = 0;
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(std::holds_alternative<TurnError>(log.events.back()));
  EXPECT_EQ(std::get<TurnError>(log.events.back()).message, "Tool call loop exceeded maximum of 0 rounds");
  EXPECT_TRUE(std::get<TurnError>(log.events.back()).messages.empty());
  EXPECT_EQ(run.provider->requests().size(), 1u);
  EXPECT_TRUE(probe.calls().empty());
}

// How one answer without tool calls ends the run.
struct SingleAnswerCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  ScriptedReply reply;
  bool completes;
  std::string final_text;  // the answer's text, or TurnError's message
  // Counts the text sent on the way, which a failed answer has too.
  std::size_t text_deltas;
  // Compared only when the run completes, as TurnError carries no usage.
  llm::TokenUsage usage{};
};

class SingleAnswer : public ::testing::TestWithParam<SingleAnswerCase> {};

TEST_P(SingleAnswer, EndsTheRunWithOneFinalEvent) {
  const auto& c = GetParam();
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{c.reply})};
  EventReceiver receiver = testing::start_run(run.inputs());
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(log.ended);
  // A run has at least its RunStarted and its final event, even when the provider fails at once.
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<RunStarted>(log.events.front()));
  EXPECT_EQ(testing::events_of<TextDelta>(log).size(), c.text_deltas);
  if (c.completes) {
    ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
    const auto& done = std::get<TurnComplete>(log.events.back());
    EXPECT_EQ(done.answer.role, llm::MessageRole::Assistant);
    EXPECT_EQ(done.answer.agent_name, "alice");
    EXPECT_EQ(done.answer.content, c.final_text);
    EXPECT_FALSE(done.answer.tool_calls.has_value());
    // The answer itself is not among the messages: those hold finished tool rounds, and here there
    // were none.
    EXPECT_TRUE(done.messages.empty());
    EXPECT_EQ(done.answer.usage, c.usage);
  } else {
    ASSERT_TRUE(std::holds_alternative<TurnError>(log.events.back()));
    EXPECT_EQ(std::get<TurnError>(log.events.back()).message, c.final_text);
    EXPECT_TRUE(std::get<TurnError>(log.events.back()).messages.empty());
  }
}

using llm::stream::Refusal;
// The delta counts show where reading stops. After a refusal it goes on, so "Sure" and "!" make 2;
// after a stream error it ends, so "b" is not sent and the count is 1. ProviderFailure fails the
// request itself, and its message has the prefix "API error: " that a stream error lacks.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, SingleAnswer,
    ::testing::Values(
        SingleAnswerCase{"TextWithUsage",
                         {.items = {testing::text_item("Hel"), testing::text_item("lo"), testing::usage_item(7, 3)}},
                         true, "Hello", 2, {7, 3, 10}},
        SingleAnswerCase{"StreamEndsWithoutUsage", {.items = {testing::text_item("Hi")}}, true, "Hi", 1, {}},
        SingleAnswerCase{"RefusalThenMoreText",
                         {.items = {testing::text_item("Sure"), Refusal{"cyber", "not this"}, testing::text_item("!"),
                                    testing::usage_item(1, 1)}},
                         false, "Model refused to respond (safety refusal, category: cyber): not this", 2},
        SingleAnswerCase{"BareRefusal", {.items = {Refusal{}}}, false, "Model refused to respond (safety refusal)", 0},
        SingleAnswerCase{"RefusalWithExplanationOnly",
                         {.items = {Refusal{std::nullopt, "why"}}},
                         false, "Model refused to respond (safety refusal): why", 0},
        SingleAnswerCase{"StreamErrorIsNotPrefixed",
                         {.items = {testing::text_item("a"), llm::stream::Error{"connection reset"}, testing::text_item("b")}},
                         false, "connection reset", 1},
        SingleAnswerCase{"ProviderFailure", {.failure = llm::LlmError::api("overloaded")}, false, "API error: overloaded", 0}),
    [](const ::testing::TestParamInfo<SingleAnswerCase>& param_info) { return std::string(param_info.param.name); });

// "text" for each TextDelta, "thinking" for each ThinkingDelta, in order.
std::vector<std::string> streamed(const testing::RunLog& log) {
  std::vector<std::string> out;
  for (const auto& event : log.events) {
    if (const auto* text = std::get_if<TextDelta>(&event)) out.push_back(text->text);
    // The prefix keeps thinking apart from answer text within the one ordered list.
    if (const auto* thinking = std::get_if<ThinkingDelta>(&event)) out.push_back("thinking:" + thinking->text);
  }
  return out;
}

// The stream hands on the text of one read as one item (llm/sse_llm_stream.hpp); the loop sends
// each as it came, in its place among the other items, and keeps the answer's text once.
TEST(AgentLoop, TextGoesOutAsTheStreamHandedItOnAndIsHandedOnWhole) {
  using llm::stream::ThinkingDelta;
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::text_item("Hel"), testing::text_item("lo"), ThinkingDelta{"hm"}, testing::text_item(" wor"),
                 testing::text_item("ld"), testing::usage_item(1, 1)}}})};
  RunInputs inputs = run.inputs();
  // The test keeps its own hold on the journal, to see what is left in it after the run.
  const auto journal = std::make_shared<RunJournal>();
  inputs.journal = journal;
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(log.ended);
  // The thinking item sits between two texts, so gathering text and sending it later would change
  // this order.
  EXPECT_THAT(streamed(log), ElementsAre("Hel", "lo", "thinking:hm", " wor", "ld")) << "other items keep their place";
  ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
  EXPECT_EQ(std::get<TurnComplete>(log.events.back()).answer.content, "Hello world");
  // A second owner would mean that the journal or the loop still shares the text it handed over.
  EXPECT_EQ(platform::text::SharedTextProbe::owners(std::get<TurnComplete>(log.events.back()).answer.content), 1)
      << "held once, by the answer";
  EXPECT_EQ(journal->take_text(), "") << "moved into the answer";
}

// The error comes after two deltas. The loop sends TurnError without taking the text, so both
// pieces are still there, joined.
TEST(AgentLoop, AFailedAnswerLeavesItsTextInTheJournalForTheOwner) {
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::text_item("par"), testing::text_item("tial"), llm::stream::Error{"connection reset"}}}})};
  RunInputs inputs = run.inputs();
  const auto journal = std::make_shared<RunJournal>();
  inputs.journal = journal;
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(log.ended);
  ASSERT_TRUE(std::holds_alternative<TurnError>(log.events.back()));
  EXPECT_EQ(journal->take_text(), "partial");
}

TEST(AgentLoop, TextBlocksLeftToTheDeltasGetTheTextOfTheirOwnStretch) {
  using llm::stream::RawContentBlock;
  // Has no "text" of its own, so any text found in it later must come from the deltas. The number
  // beside each use is how many bytes of streamed text belong to the block.
  const nlohmann::json text_block{{"type", "text"}};
  // Passed without a count, so it must come through unchanged between the two text blocks.
  const nlohmann::json tool_use{{"type", "tool_use"}, {"id", "c"}};
  // A round of two text blocks around a call, then an answer of one block in three deltas.
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::text_item("First."), RawContentBlock{text_block, 6}, RawContentBlock{tool_use},
                 testing::text_item("Then"), RawContentBlock{text_block, 4}, testing::tool_call_item("c", "probe", "{}"),
                 testing::usage_item(1, 1)}},
      {.items = {testing::text_item("All "), testing::text_item("done"), testing::text_item("."),
                 RawContentBlock{text_block, 9}, testing::usage_item(1, 1)}}})};
  add_probe(*run.tools);
  EventReceiver receiver = testing::start_run(run.inputs());
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
  const auto& done = std::get<TurnComplete>(log.events.back());
  ASSERT_FALSE(done.messages.empty());
  // The first message of the run is the assistant's message of the tool round; the probe's result
  // follows it.
  const llm::ChatMessage& round = done.messages[0];
  EXPECT_EQ(round.content, "First.Then");
  // At the second text block 10 bytes have been streamed and the block claims 4, so its stretch
  // starts at 10 - 4 = 6, just past "First.".
  EXPECT_EQ(round.raw_content_blocks.items(),
            (llm::RawBlocks::Blocks{{{"type", "text"}, {"text", "First."}}, tool_use, {{"type", "text"}, {"text", "Then"}}}));
  EXPECT_EQ(done.answer.content, "All done.");
  // The block's 9 bytes span all three deltas, 4 + 4 + 1. They are counted within this answer, not
  // on top of the round before.
  EXPECT_EQ(done.answer.raw_content_blocks.items(), (llm::RawBlocks::Blocks{{{"type", "text"}, {"text", "All done."}}}));
  // Blocks that take their text from the content must equal blocks that were given the same text
  // outright.
  EXPECT_EQ(done.answer.raw_content_blocks, llm::RawBlocks({{{"type", "text"}, {"text", "All done."}}}));
}

// 99 is more than the 3 bytes streamed, so there is no valid start for a stretch. The block gets
// an empty text, while the answer's content and the run's outcome are unaffected.
TEST(AgentLoop, ATextBlockClaimingMoreThanWasStreamedGetsAnEmptyText) {
  using llm::stream::RawContentBlock;
  const nlohmann::json text_block{{"type", "text"}};
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::text_item("abc"), RawContentBlock{text_block, 99}, testing::usage_item(1, 1)}}})};
  EventReceiver receiver = testing::start_run(run.inputs());
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
  const auto& done = std::get<TurnComplete>(log.events.back());
  EXPECT_EQ(done.answer.content, "abc");
  EXPECT_EQ(done.answer.raw_content_blocks.items(), (llm::RawBlocks::Blocks{{{"type", "text"}, {"text", ""}}}));
}

TEST(AgentLoop, FinalEventSumsUsageAndKeepsTheLastAnswersBlocks) {
  // Each round gets its own query and thought, so the checks can tell which round a value came
  // from.
  const auto round = [](std::string query, std::string thought, std::uint32_t prompt, bool call_tool) {
    ScriptedReply reply;
    reply.items.push_back(llm::stream::ServerToolUse{{"web_search", std::move(query)}});
    reply.items.push_back(llm::stream::ThinkingBlock{llm::Thinking{std::move(thought), "sig"}});
    reply.items.push_back(llm::stream::RawContentBlock{nlohmann::json{{"type", "x"}}});
    if (call_tool) reply.items.push_back(testing::tool_call_item("c", "probe", "{}"));
    reply.items.push_back(testing::usage_item(prompt, 1));
    return reply;
  };
  // One more completion token takes the first round's own total past the maximum, to 0.
  const std::uint32_t big = std::numeric_limits<std::uint32_t>::max();
  TestRun run{std::make_shared<ScriptedProvider>(
      std::vector<ScriptedReply>{round("q1", "t1", big, true), round("q2", "t2", 2, true), round("q3", "t3", 3, false)})};
  add_probe(*run.tools);
  RunInputs inputs = run.inputs();
  inputs.whisper_targets = std::vector<std::string>{"bob"};
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_TRUE(std::holds_alternative<TurnComplete>(log.events.back()));
  const auto& done = std::get<TurnComplete>(log.events.back());
  // Server tool uses are gathered from all three rounds, while the thinking below must be the
  // third round's only.
  ASSERT_EQ(done.answer.server_tool_uses.size(), 3u);
  EXPECT_EQ(done.answer.server_tool_uses[2].query, "q3");
  ASSERT_EQ(done.answer.thinking_blocks.size(), 1u);
  EXPECT_EQ(std::get<llm::Thinking>(done.answer.thinking_blocks[0]).thinking, "t3");
  EXPECT_EQ(done.answer.raw_content_blocks.size(), 1u);
  // The counters wrap: the prompt sum max + 2 + 3 is 4, the total sum 0 + 3 + 4 is 7.
  EXPECT_EQ(done.answer.usage, (llm::TokenUsage{4, 3, 7}));
  EXPECT_EQ(done.answer.whisper_targets, std::vector<std::string>{"bob"});
  EXPECT_FALSE(done.answer.tool_calls.has_value());
  EXPECT_EQ(testing::events_of<ServerToolUsed>(log).size(), 3u);

  // Two rounds called the probe, each leaving an assistant message and a tool message; the third
  // answer is the final one.
  ASSERT_EQ(done.messages.size(), 4u);
  const auto& assistant = done.messages[0];
  EXPECT_EQ(assistant.role, llm::MessageRole::Assistant);
  EXPECT_EQ(assistant.whisper_targets, std::vector<std::string>{"bob"});
  EXPECT_EQ(assistant.thinking_blocks.size(), 1u);
  // The sums belong to the final answer. A round's message that carried them too would have them
  // counted twice by anyone adding up messages.
  EXPECT_TRUE(assistant.server_tool_uses.empty());
  EXPECT_FALSE(assistant.usage.has_value());
  ASSERT_TRUE(assistant.tool_calls.has_value());
  EXPECT_EQ(assistant.tool_calls->size(), 1u);
  // The tool's result keeps the whisper's audience too, so a private exchange does not widen at
  // the tool message.
  EXPECT_EQ(done.messages[1].whisper_targets, std::vector<std::string>{"bob"});
  EXPECT_EQ(done.messages[1].tool_call_id, "c");
}

// The five events are RunStarted, two Retrying, one TextDelta and TurnComplete; the usage item
// sends none. The retries come before the text because they are reported while the request is
// being made.
TEST(AgentLoop, EachRetryBecomesOneRetryingEventBeforeTheAnswer) {
  ScriptedReply reply{.retries = {{"rate limit (429)", 1.5, 1, 3}, {"rate limit (429)", 3.0, 2, 3}},
                      .items = {testing::text_item("ok"), testing::usage_item(1, 1)}};
  TestRun run{std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{reply})};
  EventReceiver receiver = testing::start_run(run.inputs());
  const testing::RunLog log = testing::drain(receiver);

  ASSERT_EQ(log.events.size(), 5u);
  ASSERT_TRUE(std::holds_alternative<Retrying>(log.events[1]));
  ASSERT_TRUE(std::holds_alternative<Retrying>(log.events[2]));
  EXPECT_EQ(std::get<Retrying>(log.events[1]).status.attempt, 1u);
  EXPECT_EQ(std::get<Retrying>(log.events[2]).status, (llm::RetryStatus{"rate limit (429)", 3.0, 2, 3}));
  EXPECT_TRUE(std::holds_alternative<TextDelta>(log.events[3]));
}

// The run's thread is gone once the provider, which only the run and the test hold, is destroyed.
void wait_for_run_to_let_go(TestRun& run) {
  // Taken before the reset, after which the pointer is null. A failed assertion in here returns
  // only from this helper, and the calling test goes on.
  std::future<void> destroyed = run.provider->destroyed();
  run.provider.reset();
  ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
}

// The counter is shared and atomic because the provider's callback raises it on the run's thread
// while the test reads it from its own.
TEST(AgentLoop, ReceiverDroppedWithQueuedApprovalRequestReadsDenyAndTheRunStops) {
  auto requests = std::make_shared<std::atomic<int>>(0);
  TestRun run{std::make_shared<ScriptedProvider>([requests](std::size_t) {
    ++*requests;
    return ScriptedReply{
        .items = {testing::tool_call_item("s1", "shell", R"({"command":"git status"})"), testing::usage_item(1, 1)}};
  })};
  ScriptedTool& shell = testing::add_tool(
      *run.tools, std::make_unique<ScriptedTool>("shell", true, [](const auto&, const auto&) { return testing::respond("ran"); }));
  EventReceiver receiver = testing::start_run(run.inputs());

  // Read up to the call's ToolCallStarted; the next item can only be its ApprovalRequest.
  while (true) {
    // The time limit turns a run that hangs into a failed test.
    auto event = receiver.recv_for(30s);
    ASSERT_TRUE(event.has_value());
    if (std::holds_alternative<ToolCallStarted>(*event)) break;
  }
  auto fd = receiver.pollable_fd();
  ASSERT_TRUE(fd.has_value());
  pollfd waiting{*fd, POLLIN, 0};
  // Waits until the request is queued without reading it. Closing the receiver then drops it
  // unanswered, which is the case under test; closing earlier could end the run before it ever
  // asked.
  ASSERT_EQ(::poll(&waiting, 1, 30'000), 1);
  receiver.close();

  // Once this returns the run's thread has finished, so the calls and the counter can no longer
  // change under the checks.
  wait_for_run_to_let_go(run);
  EXPECT_TRUE(shell.calls().empty());
  // Denied, the round finished; the abandoned run then asked the provider nothing more.
  EXPECT_EQ(requests->load(), 1);
}

// The reply puts the tool call before the text, so the call is already collected when sending
// "late" finds the receiver gone. Only the loop's check between reading an answer and running its
// tools keeps the probe from being called.
TEST(AgentLoop, ReceiverDroppedWhileStreamingRunsNoToolsOfThatAnswer) {
  std::promise<void> dropped;
  std::shared_future<void> dropped_signal = dropped.get_future().share();
  TestRun run{std::make_shared<ScriptedProvider>([dropped_signal](std::size_t) {
    // The answer arrives only once the front end has gone away.
    dropped_signal.wait_for(30s);
    return ScriptedReply{.items = {testing::tool_call_item("p", "probe", "{}"), testing::text_item("late"),
                                   testing::usage_item(1, 1)}};
  })};
  ScriptedTool& probe = add_probe(*run.tools);
  EventReceiver receiver = testing::start_run(run.inputs());
  // Reading RunStarted first makes sure the run is under way before the receiver goes.
  auto started = receiver.recv_for(30s);
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(std::holds_alternative<RunStarted>(*started));
  receiver.close();
  // Must follow the close: released earlier, the answer could be streamed and the probe run while
  // the receiver was still there.
  dropped.set_value();

  wait_for_run_to_let_go(run);
  EXPECT_TRUE(probe.calls().empty());
}

}  // namespace
}  // namespace zarn::core::agent
