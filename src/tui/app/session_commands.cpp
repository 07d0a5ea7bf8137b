#include "tui/app/session_commands.hpp"

#include <fmt/format.h>

#include "core/persistence/store.hpp"

namespace zarn::tui::app {

void clear_session(App& app) {
  if (app.busy()) return push_warning_notice(app.transcript, "An agent is still answering");
  // The meeting saved the conversation after its last message and run: only a new one starts.
  for (const auto& [name, agent] : app.setup.agents) {
    if (!agent.tool_set) continue;
    for (const auto& [tool_name, tool] : agent.tool_set->tools) tool->reset_session();
  }
  app.session_id = core::persistence::new_session_id(app.sessions_dir);
  app.session_created_at = app.clock->now_wall();
  app.rewound = false;
  app.meeting->wait_for_saves();  // a last failed save is still told, in the old session's screen
  app.meeting.reset();  // before its sink goes; the new one has no history and nobody answered yet
  open_meeting(app);
  app.transcript.push_wipe();
  app.transcript.push_banner();
  push_warning_notice(app.transcript, fmt::format("New session started: {}", app.session_id));
}

}  // namespace zarn::tui::app
