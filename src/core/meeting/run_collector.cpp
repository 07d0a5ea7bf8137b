/*
 * Folds a run's events into one RunRecord. add() latches on the first TurnComplete or TurnError
 * and moves out what it carries; later events change nothing. finish() or stopped() then puts the
 * answer after the messages and moves the record away, so one of them is called once, as the last
 * step. The journal is read only for a run that failed or was stopped.
 */
#include "core/meeting/run_collector.hpp"

#include <chrono>
#include <iterator>
#include <utility>
#include <variant>

namespace zarn::core::meeting {

RunCollector::RunCollector(std::string agent_name, std::optional<std::vector<std::string>> whisper_targets,
                           agent::SharedRunJournal journal)
    : agent_name_(std::move(agent_name)),
      whisper_targets_(std::move(whisper_targets)),
      journal_(journal ? std::move(journal) : std::make_shared<agent::RunJournal>()) {}

void RunCollector::add(AgentEvent&& event) {
  if (ended_) return;
  // The streamed text is not gathered here: the run grows it once, in its journal.
  if (auto* complete = std::get_if<TurnComplete>(&event)) {
    ended_ = true;
    record_.messages = std::move(complete->messages);
    // Taken before the answer is moved away below, which would leave its content moved-from.
    record_.reply = complete->answer.content;
    record_.usage = complete->answer.usage.value_or(llm::TokenUsage{});
    answer_ = std::move(complete->answer);
  } else if (auto* error = std::get_if<TurnError>(&event)) {
    ended_ = true;
    record_.messages = std::move(error->messages);
    record_.error = std::move(error->message);
  }
}

void RunCollector::keep_partial(std::string streamed, std::string_view note) {
  if (streamed.empty()) return;
  // Set without the note: "partial" stays the reply while the message reads "partial", a blank
  // line, then "[Error: stream interrupted]".
  record_.reply = streamed;
  llm::ChatMessage partial = llm::assistant_message(std::move(streamed) + "\n\n[" + std::string(note) + "]", agent_name_);
  partial.whisper_targets = whisper_targets_;
  partial.created_at = std::chrono::system_clock::now();
  answer_ = std::move(partial);
}

RunRecord RunCollector::finish() && {
  if (!ended_) record_.error = std::string(kNoFinalEvent);
  if (record_.failed()) keep_partial(journal_->take_text(), "Error: " + *record_.error);
  if (answer_) record_.messages.push_back(std::move(*answer_));
  return std::move(record_);
}

RunRecord RunCollector::stopped() && {
  // A final event that came before the stop wins: its record is kept and nothing is marked as
  // cancelled.
  if (ended_) return std::move(*this).finish();
  agent::StoppedRun run = journal_->take_stopped();
  record_.messages = std::move(run.messages);
  record_.error = std::string(kCancelled);
  keep_partial(std::move(run.streamed), kCancelled);
  if (answer_) record_.messages.push_back(std::move(*answer_));
  return std::move(record_);
}

}  // namespace zarn::core::meeting
