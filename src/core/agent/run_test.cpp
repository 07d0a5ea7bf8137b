#include "core/agent/run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent/scripted_run_test_support.hpp"

namespace zarn::core::agent {
namespace {

using testing::ScriptedProvider;
using testing::ScriptedReply;
using testing::ScriptedTool;
using ::testing::ElementsAre;

TEST(FilterToolDefinitions, KeepsRegistrationOrderAndDropsExactNamesOnly) {
  const std::vector<tools::ToolDefinition> defs = {{"read_file", "", {}}, {"shell", "", {}}, {"grep", "", {}}};
  const auto names = [](const std::vector<tools::ToolDefinition>& kept) {
    std::vector<std::string> out;
    for (const auto& d : kept) out.push_back(d.name);
    return out;
  };
  const std::vector<std::string> none, missing{"glob"}, shell{"shell"}, wrong_case{"Shell"};
  EXPECT_THAT(names(filter_tool_definitions(defs, none)), ElementsAre("read_file", "shell", "grep"));
  EXPECT_THAT(names(filter_tool_definitions(defs, missing)), ElementsAre("read_file", "shell", "grep"));
  EXPECT_THAT(names(filter_tool_definitions(defs, shell)), ElementsAre("read_file", "grep"));
  EXPECT_THAT(names(filter_tool_definitions(defs, wrong_case)), ElementsAre("read_file", "shell", "grep"));
}

TEST(RunAgentTask, ExcludedToolIsNotOfferedButStillRunsWhenCalled) {
  auto set = std::make_shared<tools::ToolSet>();
  ScriptedTool& shell = testing::add_tool(*set, std::make_unique<ScriptedTool>("probe", false, [](const auto&, const auto&) {
                                            return testing::respond("ok");
                                          }));
  testing::add_tool(*set, std::make_unique<ScriptedTool>("other", false, [](const auto&, const auto&) {
                      return testing::respond("ok");
                    }));
  auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{
      {.items = {testing::tool_call_item("1", "probe", "{}")}}, {.items = {testing::text_item("bye")}}});
  RunInputs inputs;
  inputs.tools = set;
  inputs.provider = provider;
  inputs.excluded_tools = {"probe"};
  EventReceiver receiver = testing::start_run(std::move(inputs));
  const testing::RunLog log = testing::drain(receiver);
  ASSERT_TRUE(log.ended);
  EXPECT_THAT(provider->requests().at(0).tool_names, ElementsAre("other"));
  EXPECT_EQ(shell.calls().size(), 1u);
}

// A provider that breaks its contract by throwing: the run must still end with one TurnError.
class ThrowingProvider final : public llm::LlmProvider {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<llm::LlmStream>, llm::LlmError> chat(std::span<const llm::ChatMessage>,
                                                                                    std::span<const tools::ToolDefinition>,
                                                                                    const config::SamplingConfig&,
                                                                                    const llm::RetryCallback&,
                                                                                    std::stop_token) const override {
    throw std::runtime_error("boom");
  }
};

TEST(RunAgentTask, RunStartedComesFirstEvenWhenTheRunFailsAtOnce) {
  struct Case {
    const char* name;
    llm::SharedProvider provider;
    std::string message;
  };
  const Case cases[] = {
      {"provider fails",
       std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{{.failure = llm::LlmError::auth("no key")}}),
       "authentication error: no key"},
      {"provider throws", std::make_shared<ThrowingProvider>(), "task 'agent run' failed: boom"},
      {"no provider", nullptr, "the agent has no provider"},
  };
  for (const Case& c : cases) {
    RunInputs inputs;
    inputs.agent_name = "bob";
    inputs.provider = c.provider;
    EventReceiver receiver = testing::start_run(std::move(inputs));
    const testing::RunLog log = testing::drain(receiver);
    ASSERT_TRUE(log.ended) << c.name;
    ASSERT_EQ(log.events.size(), 2u) << c.name;
    const auto& started = std::get<RunStarted>(log.events[0]);
    EXPECT_EQ(started.agent_name, "bob");
    EXPECT_EQ(std::get<TurnError>(log.events[1]).message, c.message) << c.name;
  }
}

TEST(ApprovalAnswers, DroppedResponderReadsDeny) {
  auto [responder, answer] = platform::runtime::make_oneshot<ApprovalAnswer>();
  responder.release();
  EXPECT_EQ(wait_for_approval(answer), ApprovalAnswer::Deny);

  auto [abort_tx, abort_rx] = platform::runtime::make_oneshot<ApprovalAnswer>();
  abort_tx.send(ApprovalAnswer::Abort);
  EXPECT_EQ(wait_for_approval(abort_rx), ApprovalAnswer::Abort);
}

TEST(ApprovalAnswers, QueuedRequestDroppedWithTheReceiverReadsDeny) {
  auto [events, receiver] = make_event_channel();
  auto [responder, answer] = platform::runtime::make_oneshot<ApprovalAnswer>();
  ASSERT_TRUE(events.send(ApprovalRequest{.tool_name = "shell", .arguments = "{}", .responder = std::move(responder), .allow_always = true}));
  receiver.close();
  EXPECT_EQ(wait_for_approval(answer), ApprovalAnswer::Deny);
  EXPECT_FALSE(events.send(TextDelta{"lost"}));
}

}  // namespace
}  // namespace zarn::core::agent
