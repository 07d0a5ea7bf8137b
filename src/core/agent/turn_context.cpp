/*
 * Sends a run's final event through its context, marking it first, and reports when its channel is
 * closed.
 */
#include "core/agent/turn_context.hpp"

#include <utility>

namespace zarn::core::agent {

void send_final_event(AgentTurnContext& context, AgentEvent event) {
  context.final_event_sent = true;
  context.events.send(std::move(event));
}

bool abandoned(const AgentTurnContext& context) { return context.events.is_closed(); }

}  // namespace zarn::core::agent
