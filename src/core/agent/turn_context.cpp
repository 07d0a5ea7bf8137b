#include "core/agent/turn_context.hpp"

#include <utility>

namespace zarn::core::agent {

void send_final_event(AgentTurnContext& context, AgentEvent event) {
  context.final_event_sent = true;
  context.events.send(std::move(event));
}

}  // namespace zarn::core::agent
