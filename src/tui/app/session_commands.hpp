#pragma once

#include "tui/app/state.hpp"

// Starting the conversation over: /clear (and /new) keeps the old session on disk, gives the
// next one a fresh id and shows the screen as at the start.
namespace zarn::tui::app {

// A new session with an empty conversation and no usage; the screen wiped and the banner shown
// again, then "New session started: {id}". The command dispatch refuses it while an agent works.
void clear_session(App& app);

}  // namespace zarn::tui::app
