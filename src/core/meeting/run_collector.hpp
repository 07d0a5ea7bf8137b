#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agent/round_text.hpp"
#include "core/event.hpp"
#include "platform/text/shared_text.hpp"
#include "llm/message.hpp"

// Folds one run's events into what the history keeps of it.
//
//   auto round_text = std::make_shared<agent::RoundText>();   // given to the run as well
//   RunCollector collector("alice", whisper_targets, round_text);
//   while (auto event = receiver.recv()) collector.add(std::move(*event));
//   RunRecord record = std::move(collector).finish();
//   history.insert(history.end(), record.messages.begin(), record.messages.end());
namespace zarn::core::meeting {

struct RunRecord {
  // The tool rounds, then the answer. A failed run's answer is the text of its last round with
  // the error appended, and there is none when that round had no text.
  std::vector<llm::ChatMessage> messages;
  // The answer's text before any error note, what mentions are read from: shared with the answer.
  platform::text::SharedText reply;
  std::optional<llm::TokenUsage> usage;  // present exactly when the run completed
  std::optional<std::string> error;      // TurnError's message, or that the run ended without a final event

  bool failed() const { return error.has_value(); }
};

class RunCollector {
 public:
  // `round_text` is the run's: the text of the round it streams, which a failed run leaves.
  RunCollector(std::string agent_name, std::optional<std::vector<std::string>> whisper_targets,
               agent::SharedRoundText round_text);

  // Takes what it keeps out of the event; approval requests are none of its business.
  void add(AgentEvent&& event);

  // True once TurnComplete or TurnError came.
  bool ended() const { return ended_; }

  RunRecord finish() &&;

  // The answer's text streamed since the run's last tool call: what a run stopped now leaves.
  std::string streamed_reply() const { return round_text_->copy(); }

  // What a run that stops without a final event is recorded as failing with.
  static constexpr std::string_view kNoFinalEvent = "The run ended without a final answer";

 private:
  std::string agent_name_;
  std::optional<std::vector<std::string>> whisper_targets_;
  agent::SharedRoundText round_text_;  // never null
  RunRecord record_;
  std::optional<llm::ChatMessage> answer_;
  bool ended_ = false;
};

}  // namespace zarn::core::meeting
