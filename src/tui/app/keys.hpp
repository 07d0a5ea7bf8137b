#pragma once

#include <optional>

#include "tui/app/state.hpp"
#include "platform/terminal/keys.hpp"

// What a key press does. An approval prompt, while shown, takes the keys that answer it when they
// stand alone; the keys of a message typed meanwhile go to the editor. Otherwise Ctrl+C twice
// within a second quits, whether an agent works or not; Enter sends (or, while an agent works,
// queues one addressed message); Esc stops the agent at work, keeping what it had written; the
// rest edits.
namespace zarn::tui::app {

void handle_key(App& app, const platform::terminal::KeyEvent& key);

// A consent prompt's answer that has stood alone long enough acts; the main loop calls it when
// woken at held_approval_due.
void settle_held_approval(App& app);
std::optional<MonoTime> held_approval_due(const App& app);

inline constexpr std::string_view kQuitNotice = "Press Ctrl+C again to quit";

}  // namespace zarn::tui::app
