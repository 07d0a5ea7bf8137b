/*
 * Gives the run's events their defaults: an approval without an answer is denied, arguments that
 * do not parse carry the parser's message, and the channel weighs events by their streamed text.
 */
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
  // The text "null" gives a pointer to a JSON null, which differs from the null pointer of a
  // failure.
  return {std::make_shared<const nlohmann::json>(std::move(*parsed)), {}};
}

namespace {

// Other events weigh 0, so they add nothing towards the bound.
std::size_t streamed_text_bytes(const AgentEvent& event) {
  if (const auto* text = std::get_if<TextDelta>(&event)) return text->text.size();
  if (const auto* thinking = std::get_if<ThinkingDelta>(&event)) return thinking->text.size();
  return 0;
}

}  // namespace

std::pair<EventSender, EventReceiver> make_event_channel() {
  return platform::runtime::make_channel<AgentEvent>({.most = kQueuedTextBytes, .weigh = streamed_text_bytes});
}

}  // namespace zarn::core
