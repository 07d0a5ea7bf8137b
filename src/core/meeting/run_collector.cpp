#include "core/meeting/run_collector.hpp"

#include <chrono>
#include <iterator>
#include <utility>
#include <variant>

namespace zarn::core::meeting {

RunCollector::RunCollector(std::string agent_name, std::optional<std::vector<std::string>> whisper_targets)
    : agent_name_(std::move(agent_name)), whisper_targets_(std::move(whisper_targets)) {}

void RunCollector::add(AgentEvent&& event) {
  if (ended_) return;
  if (auto* delta = std::get_if<TextDelta>(&event)) {
    round_text_ += delta->text;
  } else if (std::holds_alternative<ToolCallStarted>(event)) {
    // The round's text is in its assistant message, which the final event brings.
    round_text_.clear();
  } else if (auto* complete = std::get_if<TurnComplete>(&event)) {
    ended_ = true;
    record_.messages = std::move(complete->messages);
    record_.reply = complete->answer.content;
    record_.usage = complete->answer.usage.value_or(llm::TokenUsage{});
    answer_ = std::move(complete->answer);
  } else if (auto* error = std::get_if<TurnError>(&event)) {
    ended_ = true;
    record_.messages = std::move(error->messages);
    record_.error = std::move(error->message);
  }
}

RunRecord RunCollector::finish() && {
  if (!ended_) record_.error = std::string(kNoFinalEvent);
  if (record_.failed() && !round_text_.empty()) {
    record_.reply = round_text_;
    llm::ChatMessage partial =
        llm::assistant_message(std::move(round_text_) + "\n\n[Error: " + *record_.error + "]", agent_name_);
    partial.whisper_targets = whisper_targets_;
    partial.created_at = std::chrono::system_clock::now();
    answer_ = std::move(partial);
  }
  if (answer_) record_.messages.push_back(std::move(*answer_));
  return std::move(record_);
}

}  // namespace zarn::core::meeting
