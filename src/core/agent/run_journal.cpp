#include "core/agent/run_journal.hpp"

#include <algorithm>
#include <utility>

#include "core/agent/tool_message.hpp"
#include "platform/text/huge_page_growth.hpp"

namespace zarn::core::agent {

namespace {

bool answers(const llm::ChatMessage& message, std::string_view call_id) {
  return message.role == llm::MessageRole::Tool && message.tool_call_id == call_id;
}

// The calls of the last round that no tool message answers yet: each gets the result it ended
// with, or else one saying that the user cancelled it, whispered as the round was.
void answer_open_round(std::vector<llm::ChatMessage>& messages, std::vector<llm::ChatMessage> ended) {
  const auto round = std::find_if(messages.rbegin(), messages.rend(), [](const llm::ChatMessage& message) {
    return message.role == llm::MessageRole::Assistant;
  });
  if (round == messages.rend() || !round->tool_calls) return;
  const std::vector<llm::ToolCall> calls = *round->tool_calls;
  const auto whisper_targets = round->whisper_targets;
  const auto first_result = static_cast<std::ptrdiff_t>(messages.rend() - round);
  const auto answered = [&](std::string_view id) {
    return std::any_of(messages.begin() + first_result, messages.end(), [&](const auto& message) { return answers(message, id); });
  };
  for (const llm::ToolCall& call : calls) {
    if (answered(call.id)) continue;
    const auto result = std::find_if(ended.begin(), ended.end(), [&](const auto& message) { return answers(message, call.id); });
    if (result != ended.end()) {
      messages.push_back(std::move(*result));
      continue;
    }
    auto cancelled = tool_message(call.id, call.name, cancelled_text(call.name), llm::ToolOutcome::Cancelled);
    cancelled.whisper_targets = whisper_targets;
    messages.push_back(std::move(cancelled));
  }
}

}  // namespace

void RunJournal::append_text(std::string_view piece) {
  const std::lock_guard lock(mutex_);
  platform::text::append_in_big_steps(text_, piece);
}

std::size_t RunJournal::text_size() const {
  const std::lock_guard lock(mutex_);
  return text_.size();
}

std::string RunJournal::take_text() {
  const std::lock_guard lock(mutex_);
  return std::exchange(text_, {});
}

llm::ChatMessage RunJournal::append_answer(const std::function<llm::ChatMessage(std::string text)>& build) {
  const std::lock_guard lock(mutex_);
  llm::ChatMessage message = build(std::exchange(text_, {}));
  ended_.clear();
  messages_.push_back(message);
  return message;
}

void RunJournal::append(const llm::ChatMessage& message) {
  const std::lock_guard lock(mutex_);
  if (message.tool_call_id) {
    std::erase_if(ended_, [&](const llm::ChatMessage& ended) { return ended.tool_call_id == message.tool_call_id; });
  }
  messages_.push_back(message);
}

void RunJournal::call_ended(llm::ChatMessage result) {
  const std::lock_guard lock(mutex_);
  ended_.push_back(std::move(result));
}

StoppedRun RunJournal::take_stopped() {
  const std::lock_guard lock(mutex_);
  StoppedRun run{.messages = std::exchange(messages_, {}), .streamed = std::exchange(text_, {})};
  answer_open_round(run.messages, std::exchange(ended_, {}));
  return run;
}

}  // namespace zarn::core::agent
