#pragma once

#include "tui/app/state.hpp"
#include "tui/app/transcript.hpp"

// Starting the conversation over: /clear (and /new) keeps the old session on disk, gives the
// next one a fresh id and shows the screen as at the start.
namespace zarn::tui::app {

// The banner box (version, session id, agents, directory) from the top of what is left.
[[nodiscard]] WriteResult write_banner(App& app, platform::terminal::InlineTerminal& terminal);

// A new session with an empty conversation and no usage; the screen wiped and the banner shown
// again, then "New session started: {id}". Refused while an agent works, whose run the new
// session would otherwise cut off unseen.
[[nodiscard]] WriteResult clear_session(App& app, platform::terminal::InlineTerminal& terminal);

}  // namespace zarn::tui::app
