#pragma once

#include <string_view>

#include "core/memory/prompts.hpp"
#include "tui/app/app.hpp"

// /compact and /dream, and the compaction the main loop runs while no agent works.
//
//   request_compaction(app, command.argument);        // recorded; nothing runs yet
//   run_idle_compaction(app);                          // in the loop, between two waits
namespace zarn::tui::app {

// Checks /compact and records which agent is to compact; the compaction itself waits for the
// loop's next idle moment. A later request replaces one not yet taken.
void request_compaction(App& app, std::string_view argument);

// Checks /dream and starts `agent_name`'s consolidation of its memory (Meeting::start_dream).
void start_dream(App& app, const std::string& agent_name, core::memory::MemoryScope scope);

// Starts the requested compaction, else the automatic one once no agent is running or queued,
// as the session's idle wait (a compaction waits on a model); Esc abandons it, leaving the
// conversation and its file as they were.
void run_idle_compaction(App& app);

}  // namespace zarn::tui::app
