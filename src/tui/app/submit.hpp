#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/app/app.hpp"

// Sending what the user typed: the echo in the transcript, the message into the meeting, and
// the agents started one after another.
namespace zarn::tui::app {

// Enter while idle: a "/" line is a command, anything else goes to the agents. White space
// alone does nothing and leaves the editor as it is.
void submit_input(App& app);
// Enter while an agent works: an addressed line waits (one at most) until the agents are idle.
void queue_pending_message(App& app);
// `text` is trimmed and already in the input history.
void dispatch_to_agents(App& app, std::string_view text);
// The echo of a submitted line and its agents started, or why the meeting refused it.
void show_submitted(App& app, const core::ParsedInput& parsed,
                    const std::expected<core::meeting::Submitted, core::meeting::SubmitError>& submitted);
// Starts the next queued agent; false when none is left.
bool start_next_agent(App& app);
void submit_next_pending(App& app);
// Once a shell step or a compaction has ended: the message typed meanwhile goes, unless what the
// wait started goes first.
void after_idle_wait(App& app);
// After a run ended: the next queued agent, else the waiting message.
void continue_after_run(App& app);

}  // namespace zarn::tui::app
