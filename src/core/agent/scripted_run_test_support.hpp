#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agent/run.hpp"
#include "core/event.hpp"
#include "llm/provider.hpp"
#include "tools/tool_set.hpp"

// Test doubles of the engine: a provider that replays scripted answers and records what it was
// asked, a tool whose behaviour is a function, and a run started the way front ends start one.
namespace zarn::core::agent::testing {

// One scripted answer: retries reported first, then either a stream of items or a failure.
struct ScriptedReply {
  std::vector<llm::RetryStatus> retries{};
  std::vector<llm::LlmStreamEvent> items{};
  std::optional<llm::LlmError> failure{};
  // When valid, the stream waits for it once its items are out, as an answer still on its way.
  std::shared_future<void> held{};
};

struct RecordedRequest {
  std::vector<llm::ChatMessage> messages;
  std::vector<std::string> tool_names;

  // "role:content" of each message, the system prompt left out.
  std::vector<std::string> conversation() const {
    std::vector<std::string> out;
    for (const auto& message : messages) {
      if (message.role != llm::MessageRole::System) out.push_back(std::string(llm::role_word(message.role)) + ":" + message.content);
    }
    return out;
  }
};

class ScriptedStream final : public llm::LlmStream {
 public:
  explicit ScriptedStream(std::vector<llm::LlmStreamEvent> items, std::shared_future<void> held = {})
      : items_(std::move(items)), held_(std::move(held)) {}
  std::optional<llm::LlmStreamEvent> next() override {
    if (next_ == items_.size()) {
      if (held_.valid()) held_.wait();
      return std::nullopt;
    }
    return std::move(items_[next_++]);
  }

 private:
  std::vector<llm::LlmStreamEvent> items_;
  std::shared_future<void> held_;
  std::size_t next_ = 0;
};

// Answers request n with script(n). Its destruction is observable, which tells a test that a
// detached run has let go of everything it held.
class ScriptedProvider final : public llm::LlmProvider {
 public:
  using Script = std::function<ScriptedReply(std::size_t request_index)>;

  explicit ScriptedProvider(Script script) : script_(std::move(script)) {}
  // Replies in order; the last one repeats.
  explicit ScriptedProvider(std::vector<ScriptedReply> replies)
      : script_([replies = std::move(replies)](std::size_t n) { return replies[std::min(n, replies.size() - 1)]; }) {}
  ~ScriptedProvider() override { destroyed_.set_value(); }

  [[nodiscard]] std::expected<std::unique_ptr<llm::LlmStream>, llm::LlmError> chat(
                    std::span<const llm::ChatMessage> messages, std::span<const tools::ToolDefinition> tools,
                    const config::SamplingConfig&, const llm::RetryCallback& on_status, std::stop_token) const override {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      RecordedRequest request{{messages.begin(), messages.end()}, {}};
      for (const auto& tool : tools) request.tool_names.push_back(tool.name);
      requests_.push_back(std::move(request));
      index = requests_.size() - 1;
    }
    ScriptedReply reply = script_(index);
    for (const auto& status : reply.retries) {
      if (on_status) on_status(status);
    }
    if (reply.failure) return std::unexpected(*reply.failure);
    return std::make_unique<ScriptedStream>(std::move(reply.items), std::move(reply.held));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  std::future<void> destroyed() { return destroyed_.get_future(); }

 private:
  Script script_;
  mutable std::mutex mutex_;
  mutable std::vector<RecordedRequest> requests_;
  std::promise<void> destroyed_;
};

inline llm::LlmStreamEvent tool_call_item(std::string id, std::string name, std::string arguments) {
  return llm::stream::ToolCall{llm::ToolCall{std::move(id), std::move(name), std::move(arguments)}};
}
inline llm::LlmStreamEvent text_item(std::string text) { return llm::stream::TextDelta{std::move(text)}; }
inline llm::LlmStreamEvent usage_item(std::uint32_t prompt, std::uint32_t completion) {
  return llm::stream::Usage{{prompt, completion, prompt + completion}};
}

// A tool whose calls run `body`; every call's arguments are recorded.
class ScriptedTool final : public tools::Tool {
 public:
  using Body = std::function<tools::ToolResult(const nlohmann::json& arguments, const tools::ToolCallContext& context)>;

  ScriptedTool(std::string name, bool needs_approval, Body body)
      : name_(std::move(name)), needs_approval_(needs_approval), body_(std::move(body)) {}

  std::string_view name() const override { return name_; }
  std::string label() const override { return name_ + " (scripted)"; }
  bool needs_approval() const override { return needs_approval_; }
  tools::ToolOperation call(nlohmann::json arguments, const tools::ToolCallContext& context) const override {
    return [this, arguments = std::move(arguments), &context](std::stop_token) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(arguments);
      }
      return body_(arguments, context);
    };
  }

  std::vector<nlohmann::json> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::string name_;
  bool needs_approval_;
  Body body_;
  mutable std::mutex mutex_;
  mutable std::vector<nlohmann::json> calls_;
};

inline tools::ToolResult respond(std::string content, bool is_error = false) {
  return tools::ToolResponse{std::move(content), {}, is_error};
}

// Registers `tool` with a plain definition and returns a view of it for inspection.
template <class T>
T& add_tool(tools::ToolSet& set, std::unique_ptr<T> tool) {
  T& view = *tool;
  tools::ToolDefinition definition{std::string(view.name()), "test tool", nlohmann::json::object()};
  tools::register_tool(set, std::move(definition), std::move(tool));
  return view;
}

// The inputs of a run answering the one user message "go" with `tools`; rules and whispers are
// the caller's to add.
inline RunInputs inputs_for_go(std::string agent_name, SharedToolSet tools, llm::SharedProvider provider,
                               SharedSessionApprovals approvals, std::string workspace_root,
                               config::ApprovalMode mode) {
  RunInputs inputs;
  inputs.agent_name = std::move(agent_name);
  inputs.conversation = {llm::ChatMessage{.role = llm::MessageRole::User, .content = "go"}};
  inputs.tools = std::move(tools);
  inputs.provider = std::move(provider);
  inputs.session_approvals = std::move(approvals);
  inputs.workspace_root = std::move(workspace_root);
  inputs.approval_mode = mode;
  return inputs;
}

// As a front end starts a run: RunStarted first, then the detached run.
inline EventReceiver start_run(RunInputs inputs) {
  auto [events, receiver] = make_event_channel();
  events.send(RunStarted{inputs.agent_name, "Agent " + inputs.agent_name, "cyan"});
  inputs.events = std::move(events);
  spawn_run(std::move(inputs));
  return receiver;
}

struct RunLog {
  std::vector<AgentEvent> events;
  bool ended = false;  // the channel ended; false when the bound passed first
};

// Every event until the channel ends, answering approval requests from `answers` in turn
// (Approve once the list runs out).
inline RunLog drain(EventReceiver& receiver, std::vector<ApprovalAnswer> answers = {},
                    std::chrono::seconds bound = std::chrono::seconds(30)) {
  RunLog log;
  std::size_t next_answer = 0;
  const auto deadline = platform::runtime::deadline_after(bound);
  while (true) {
    auto event = receiver.recv_until(deadline);
    if (!event) {
      log.ended = event.error() == platform::runtime::RecvError::Closed;
      return log;
    }
    if (auto* request = std::get_if<ApprovalRequest>(&*event)) {
      const ApprovalAnswer answer = next_answer < answers.size() ? answers[next_answer++] : ApprovalAnswer::Approve;
      request->responder.send(answer);
    }
    log.events.push_back(std::move(*event));
  }
}

// The events of one kind, in order.
template <class E>
std::vector<const E*> events_of(const RunLog& log) {
  std::vector<const E*> found;
  for (const auto& event : log.events) {
    if (const auto* e = std::get_if<E>(&event)) found.push_back(e);
  }
  return found;
}

}  // namespace zarn::core::agent::testing
