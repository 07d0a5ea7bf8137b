#pragma once

#include <optional>

#include "tui/app/app.hpp"
#include "platform/terminal/keys.hpp"

// What a key press does. An approval prompt, while shown, takes the keys that answer it when they
// stand alone; the keys of a message typed meanwhile go to the editor. Otherwise Ctrl+C twice
// within a second quits, whether an agent works or not; Enter sends (or, while an agent works,
// queues one addressed message); Esc stops the agent at work, keeping what it had written; the
// rest edits.
namespace zarn::tui::app {

void handle_key(App& app, const platform::terminal::KeyEvent& key);
// The same for a key that reached the terminal at `arrived`: the paste detector times keys by
// when they came, not by when the loop got round to them after a stall.
void handle_key(App& app, const platform::terminal::KeyEvent& key, MonoTime arrived);

// A consent prompt's answer that has stood alone long enough by `now` acts; the loop's tick calls
// it, and wakes for it at held_approval_due.
void settle_held_approval(App& app, MonoTime now);
std::optional<MonoTime> held_approval_due(const App& app);

}  // namespace zarn::tui::app
