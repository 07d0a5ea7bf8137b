/*
 * Feeds scripted event sequences to a RunCollector and checks the record that finish() returns. A
 * table of cases covers completed, failed and unfinished runs, with feed() standing in for the run
 * by growing and emptying the shared journal as events pass. A second test looks at what the table
 * leaves out: the answer's metadata, the text shared between reply and answer, and the whisper
 * targets of a partial answer.
 */
#include "core/meeting/run_collector.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/text/shared_text_test_support.hpp"

namespace zarn::core::meeting {
namespace {

using Targets = std::optional<std::vector<std::string>>;

// AgentEvent is move-only, so no initializer list.
template <class... Events>
std::vector<AgentEvent> seq(Events&&... events) {
  // The fold over the comma operator pushes the events in argument order, which is the order the
  // collector sees them in.
  std::vector<AgentEvent> out;
  (out.push_back(AgentEvent(std::forward<Events>(events))), ...);
  return out;
}

// An assistant message that asks for a tool; its call id "c1" is the one tool_message() answers.
llm::ChatMessage round_message(std::string text) {
  llm::ChatMessage message = llm::assistant_message(std::move(text), "alice");
  message.tool_calls = std::vector<llm::ToolCall>{{"c1", "probe", "{}"}};
  return message;
}
llm::ChatMessage tool_message() {
  return llm::ChatMessage{.role = llm::MessageRole::Tool, .content = "probed", .agent_name = "probe", .tool_call_id = "c1"};
}
// The usage sits on the answer, as add() reads it from there; the server tool use shows that the
// answer's other fields survive the move into the record.
AgentEvent complete(std::vector<llm::ChatMessage> rounds, std::string text, llm::TokenUsage usage) {
  llm::ChatMessage answer = llm::assistant_message(std::move(text), "alice");
  answer.usage = usage;
  answer.server_tool_uses = {{"web_search", "q"}};
  return TurnComplete{.messages = std::move(rounds), .answer = std::move(answer)};
}
AgentEvent text(std::string piece) { return TextDelta{std::move(piece)}; }
AgentEvent call() { return ToolCallStarted{"probe", "Probe", "{}"}; }

// Plays the run's side as well: what it streams grows the journal's text, and a round that asks
// for a tool or completes hands its text on into a message.
void feed(RunCollector& collector, agent::RunJournal& journal, std::vector<AgentEvent> events) {
  for (auto& event : events) {
    // Append before the event is moved into the collector below, after which its text could be
    // gone.
    if (const auto* delta = std::get_if<TextDelta>(&event)) journal.append_text(delta->text);
    if (std::holds_alternative<ToolCallStarted>(event) || std::holds_alternative<TurnComplete>(event)) {
      // The result is dropped on purpose: taking the text empties the journal for the next round.
      // After "Let me look", a tool call and "Hm", only "Hm" is left for finish() to find. A
      // TurnError takes nothing, so the failed round's text stays.
      journal.take_text();
    }
    collector.add(std::move(event));
  }
}

// "role:content" of each message, the shape a history check reads.
std::vector<std::string> shapes(const std::vector<llm::ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(std::string(llm::role_word(message.role)) + ":" + message.content);
  return out;
}

// Holds a function that builds the events rather than the events themselves: AgentEvent is
// move-only, and the table is const, so they could not be moved out of it.
struct Case {
  const char* name;
  std::function<std::vector<AgentEvent>()> events;
  std::vector<std::string> messages;
  std::string reply;
  std::optional<llm::TokenUsage> usage;
  std::optional<std::string> error;
};

// Each entry gives the expected messages as shapes() prints them, then the reply without any error
// note, the usage and the error.
const Case kCases[] = {
    {"a completed run keeps its rounds, then the answer the final event carries",
     [] {
       return seq(RunStarted{"alice", "Alice", "cyan"}, text("Let me look"), call(), ToolResult{"probe", "done"},
                  text("Do"), text("ne"), complete({round_message("Let me look"), tool_message()}, "Done", {8, 3, 11}));
     },
     {"assistant:Let me look", "tool:probed", "assistant:Done"},
     "Done",
     llm::TokenUsage{8, 3, 11},
     std::nullopt},
    {"a run failing in mid-answer keeps the partial text with the error",
     [] { return seq(RunStarted{"alice", "Alice", "cyan"}, text("part"), text("ial"), TurnError{"stream interrupted", {}}); },
     {"assistant:partial\n\n[Error: stream interrupted]"},
     "partial",
     std::nullopt,
     "stream interrupted"},
    {"a failure after a tool round keeps only the failed round's text, the earlier is in its message",
     [] {
       // The error's own messages already hold the first round, so keeping its streamed text as
       // well would record "Let me look" twice.
       return seq(RunStarted{"alice", "Alice", "cyan"}, text("Let me look"), call(), ToolResult{"probe", "done"},
                  text("Hm"), TurnError{"API error: 500", {round_message("Let me look"), tool_message()}});
     },
     {"assistant:Let me look", "tool:probed", "assistant:Hm\n\n[Error: API error: 500]"},
     "Hm",
     std::nullopt,
     "API error: 500"},
    {"a failure before any text of its round leaves no answer",
     [] {
       // The tool call emptied the journal and nothing was streamed after it, so keep_partial()
       // returns early: no answer is added and the reply stays empty.
       return seq(RunStarted{"alice", "Alice", "cyan"}, text("Let me look"), call(),
                  TurnError{"User aborted the current operation.", {round_message("Let me look"), tool_message()}});
     },
     {"assistant:Let me look", "tool:probed"},
     "",
     std::nullopt,
     "User aborted the current operation."},
    {"a run that stops without a final event failed",
     [] { return seq(RunStarted{"alice", "Alice", "cyan"}, text("half")); },
     {"assistant:half\n\n[Error: " + std::string(RunCollector::kNoFinalEvent) + "]"},
     "half",
     std::nullopt,
     std::string(RunCollector::kNoFinalEvent)},
    {"nothing after the final event counts",
     [] { return seq(complete({}, "ok", {1, 1, 2}), text("late"), TurnError{"late", {}}); },
     {"assistant:ok"},
     "ok",
     llm::TokenUsage{1, 1, 2},
     std::nullopt},
};

// Runs every table entry with a fresh journal and collector, so no text carries over from one case
// to the next.
TEST(RunCollector, FoldsARunsEventsIntoHistoryMessages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto journal = std::make_shared<agent::RunJournal>();
    RunCollector collector("alice", std::nullopt, journal);
    feed(collector, *journal, c.events());
    const RunRecord record = std::move(collector).finish();
    EXPECT_EQ(shapes(record.messages), c.messages);
    EXPECT_EQ(record.reply.view(), c.reply);
    EXPECT_EQ(record.usage, c.usage);
    EXPECT_EQ(record.error, c.error);
    // A partial answer gets its name from the collector's constructor, the other assistant
    // messages from the helpers above; both must end up as "alice".
    for (const auto& message : record.messages) {
      if (message.role == llm::MessageRole::Assistant) {
        EXPECT_EQ(message.agent_name, "alice");
      }
    }
  }
}

TEST(RunCollector, TheAnswerIsTheFinalEventsMessageAndAPartialOneIsWhispered) {
  // Without a journal the collector makes an empty one of its own, which is enough here since a
  // completed run never reads it.
  RunCollector completed("alice", std::nullopt, nullptr);
  completed.add(complete({}, "Done", {2, 3, 5}));
  const RunRecord done = std::move(completed).finish();
  ASSERT_EQ(done.messages.size(), 1u);
  EXPECT_EQ(done.messages[0].usage, (llm::TokenUsage{2, 3, 5}));
  EXPECT_EQ(done.messages[0].server_tool_uses, (std::vector<llm::ServerToolUse>{{"web_search", "q"}}));
  EXPECT_FALSE(done.messages[0].tool_calls.has_value());
  // The reply the mentions are read from is the answer's own text, not a copy of it.
  EXPECT_EQ(platform::text::SharedTextProbe::owners(done.reply), 2);

  const Targets targets = std::vector<std::string>{"alice", "bob"};
  auto journal = std::make_shared<agent::RunJournal>();
  RunCollector failed("alice", targets, journal);
  // "psst" is still in the journal when the error comes, so finish() builds a partial answer, and
  // that is the message the targets are put on.
  feed(failed, *journal, seq(text("psst"), TurnError{"boom", {}}));
  const RunRecord partial = std::move(failed).finish();
  ASSERT_EQ(partial.messages.size(), 1u);
  EXPECT_EQ(partial.messages[0].whisper_targets, targets);
  EXPECT_FALSE(partial.messages[0].usage.has_value());
}

}  // namespace
}  // namespace zarn::core::meeting
