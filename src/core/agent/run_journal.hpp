#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "llm/message.hpp"

// What a run has done so far, held where its owner can read it while the run goes on: the text
// of the answer streaming now (held once: grown here, then moved into the answer's message),
// every message the run appended, and the results of the round under way as each call ends (its
// tool messages are appended only once all have). The run's threads write it; the owner reads
// it when the run ends without a final event, as when the user stops it.
//
//   auto journal = std::make_shared<RunJournal>();       // given to the run, kept by the owner
//   journal->append_text(delta);                         // the run, per streamed piece
//   auto message = journal->append_answer(build);        // the round's answer, its text moved in
//   journal->call_ended(result);                         // a call of the round, as it ends
//   journal->append(result);                             // the round's tool messages
//   StoppedRun stopped = journal->take_stopped();        // the owner, once the user stopped it
namespace zarn::core::agent {

// A run as it stood when it was stopped.
struct StoppedRun {
  // Every message it appended; when it stopped inside a round of tool calls, each call of that
  // round answered by the result it had ended with, or else as cancelled (llm::ToolOutcome).
  std::vector<llm::ChatMessage> messages;
  std::string streamed;  // the text of an answer that was streaming
};

class RunJournal {
 public:
  void append_text(std::string_view piece);
  std::size_t text_size() const;
  // The text, moved out; empty afterwards.
  std::string take_text();

  // A round's answer streamed whole: `build` makes its message of the text, moved in, and the
  // message is appended and handed back. In one step, so that whoever reads the journal meanwhile
  // finds the text in one place or the other.
  llm::ChatMessage append_answer(const std::function<llm::ChatMessage(std::string text)>& build);
  // Any other message the run appended.
  void append(const llm::ChatMessage& message);
  // A call of the round under way has its result, the tool message its round will append.
  void call_ended(llm::ChatMessage result);

  // Everything, taken out; the journal is left empty.
  StoppedRun take_stopped();

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::vector<llm::ChatMessage> messages_;
  std::vector<llm::ChatMessage> ended_;  // results of the round under way not appended yet
};

using SharedRunJournal = std::shared_ptr<RunJournal>;

}  // namespace zarn::core::agent
