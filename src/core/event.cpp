#include "core/event.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/json.hpp"

namespace zarn::core {

ApprovalAnswer wait_for_approval(ApprovalAnswerReceiver& answer) {
  return answer.recv().value_or(ApprovalAnswer::Deny);
}

ParsedArguments parse_call_arguments(std::string_view text) {
  auto parsed = platform::json::parse_json(text);
  if (!parsed) return {nullptr, parsed.error().message()};
  return {std::make_shared<const nlohmann::json>(std::move(*parsed)), {}};
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  return platform::runtime::make_channel<AgentEvent>();
}

}  // namespace zarn::core
