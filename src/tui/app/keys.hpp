#pragma once

#include "tui/app/state.hpp"
#include "platform/terminal/keys.hpp"

// What a key press does. An approval prompt, while shown, takes every key. Otherwise Ctrl+C twice
// within a second quits, whether an agent works or not; Enter sends (or, while an agent works,
// queues one addressed message); Esc stops the agent at work, keeping what it had written; the
// rest edits.
namespace zarn::tui::app {

void handle_key(App& app, const platform::terminal::KeyEvent& key);

inline constexpr std::string_view kQuitNotice = "Press Ctrl+C again to quit";

}  // namespace zarn::tui::app
