#pragma once

#include <variant>

#include "core/event.hpp"

namespace zarn::core {

// True for TurnComplete and TurnError, the last event of every run.
inline bool is_final_event(const AgentEvent& event) {
  return std::holds_alternative<TurnComplete>(event) || std::holds_alternative<TurnError>(event);
}

}  // namespace zarn::core
