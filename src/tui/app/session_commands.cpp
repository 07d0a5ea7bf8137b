#include "tui/app/session_commands.hpp"

#include <fmt/format.h>

#include "core/persistence/store.hpp"
#include "tui/render/banner.hpp"

namespace zarn::tui::app {

WriteResult write_banner(App& app, platform::terminal::InlineTerminal& terminal) {
  return terminal.insert_history_lines(render::render_header({.working_directory = app.working_dir,
                                                              .session_id = app.session_id,
                                                              .version = app.version,
                                                              .reply_order = app.reply_order(),
                                                              .agents = app.config.agents},
                                                             terminal.last_known_screen_size().width));
}

WriteResult clear_session(App& app, platform::terminal::InlineTerminal& terminal) {
  if (app.busy()) return push_warning_notice(terminal, "An agent is still answering");
  // The meeting saved the conversation after its last message and run: only a new one starts.
  for (const auto& [name, agent] : app.setup.agents) {
    if (!agent.tool_set) continue;
    for (const auto& [tool_name, tool] : agent.tool_set->tools) tool->reset_session();
  }
  app.session_id = core::persistence::new_session_id(app.sessions_dir);
  app.session_created_at = app.clock->now_wall();
  app.rewound = false;
  app.last_agent.reset();
  app.meeting.reset();  // before its sink goes
  open_meeting(app);
  attach_terminal(app, &terminal);
  if (auto wiped = terminal.wipe_screen(); !wiped) return wiped;
  if (auto shown = write_banner(app, terminal); !shown) return shown;
  return push_warning_notice(terminal, fmt::format("New session started: {}", app.session_id));
}

}  // namespace zarn::tui::app
