#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The text of the answer an agent is streaming, held once: the run's thread grows it and hands it
// on whole into the round's message; the meeting reads it only when a run stops without one.
//
//   auto text = std::make_shared<RoundText>();
//   text->append(delta);                      // the run's thread, per streamed piece
//   message.content = text->take();           // moved on, not copied
//   std::string partial = text->copy();       // the meeting, when the run was stopped
namespace zarn::core::agent {

class RoundText {
 public:
  void append(std::string_view piece);
  // The text, moved out; empty afterwards.
  std::string take();
  std::string copy() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

using SharedRoundText = std::shared_ptr<RoundText>;

}  // namespace zarn::core::agent
