#include "core/meeting/run_collector.hpp"

#include <chrono>
#include <iterator>
#include <utility>
#include <variant>

namespace zarn::core::meeting {

RunCollector::RunCollector(std::string agent_name, std::optional<std::vector<std::string>> whisper_targets,
                           agent::SharedRoundText round_text)
    : agent_name_(std::move(agent_name)),
      whisper_targets_(std::move(whisper_targets)),
      round_text_(round_text ? std::move(round_text) : std::make_shared<agent::RoundText>()) {}

void RunCollector::add(AgentEvent&& event) {
  if (ended_) return;
  // The streamed text is not gathered here: the run grows it once, in the round text.
  if (auto* complete = std::get_if<TurnComplete>(&event)) {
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
  std::string streamed = record_.failed() ? round_text_->take() : std::string();
  if (!streamed.empty()) {
    record_.reply = streamed;
    llm::ChatMessage partial =
        llm::assistant_message(std::move(streamed) + "\n\n[Error: " + *record_.error + "]", agent_name_);
    partial.whisper_targets = whisper_targets_;
    partial.created_at = std::chrono::system_clock::now();
    answer_ = std::move(partial);
  }
  if (answer_) record_.messages.push_back(std::move(*answer_));
  return std::move(record_);
}

}  // namespace zarn::core::meeting
