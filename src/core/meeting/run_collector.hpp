#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/agent/run_journal.hpp"
#include "core/event.hpp"
#include "platform/text/shared_text.hpp"
#include "llm/message.hpp"

// Folds one run's events into what the history keeps of it.
//
//   auto journal = std::make_shared<agent::RunJournal>();   // given to the run as well
//   RunCollector collector("alice", whisper_targets, journal);
//   while (auto event = receiver.recv()) collector.add(std::move(*event));
//   RunRecord record = std::move(collector).finish();    // or .stopped() when the user stopped it
//   history.insert(history.end(), record.messages.begin(), record.messages.end());
namespace zarn::core::meeting {

struct RunRecord {
  // The tool rounds, then the answer. A failed run's answer is the text of its last round with
  // the error appended, and there is none when that round had no text.
  std::vector<llm::ChatMessage> messages;
  // The answer's text before any error note, what mentions are read from: shared with the answer.
  platform::text::SharedText reply;
  std::optional<llm::TokenUsage> usage;  // present exactly when the run completed
  // TurnError's message, that the run ended without a final event, or that the user stopped it.
  std::optional<std::string> error;

  bool failed() const { return error.has_value(); }
};

class RunCollector {
 public:
  // `journal` is the run's: what it did so far, the text of the answer it streams with it.
  RunCollector(std::string agent_name, std::optional<std::vector<std::string>> whisper_targets,
               agent::SharedRunJournal journal);

  // Takes what it keeps out of the event; approval requests are none of its business.
  void add(AgentEvent&& event);

  // True once TurnComplete or TurnError came.
  bool ended() const { return ended_; }

  RunRecord finish() &&;
  // What a run the user stopped leaves: all it did until now, read from its journal, the calls it
  // was in answered as cancelled and what it streamed of an answer marked so; or its record, when
  // its final event came already. Read before the run is told to stop.
  RunRecord stopped() &&;

  // What a run that stops without a final event is recorded as failing with.
  static constexpr std::string_view kNoFinalEvent = "The run ended without a final answer";
  static constexpr std::string_view kCancelled = "Cancelled by user";

 private:
  std::string agent_name_;
  std::optional<std::vector<std::string>> whisper_targets_;
  // A failed or stopped run's answer: what it streamed, then "[{note}]".
  void keep_partial(std::string streamed, std::string_view note);

  agent::SharedRunJournal journal_;  // never null
  RunRecord record_;
  std::optional<llm::ChatMessage> answer_;
  bool ended_ = false;
};

}  // namespace zarn::core::meeting
