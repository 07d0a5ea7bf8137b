#include "core/event.hpp"

namespace zarn::core {

ApprovalAnswer wait_for_approval(ApprovalAnswerReceiver& answer) {
  return answer.recv().value_or(ApprovalAnswer::Deny);
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  return platform::runtime::make_channel<AgentEvent>();
}

bool is_final_event(const AgentEvent& event) {
  return std::holds_alternative<TurnComplete>(event) || std::holds_alternative<TurnError>(event);
}

}  // namespace zarn::core
