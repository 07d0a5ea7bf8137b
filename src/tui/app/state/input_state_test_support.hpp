#pragma once

#include "tui/app/state/input_state.hpp"

// What tests read of the input's state that the keys only act on.
namespace zarn::tui::app {

struct InputStateProbe {
  // Up has left the draft for an entry of the history and Down has not come back to it.
  static bool walking_history(const InputState& input) { return input.history_index_.has_value(); }
};

}  // namespace zarn::tui::app
