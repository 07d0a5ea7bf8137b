#include "tui/app/memory_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/memory/dream_tools.hpp"
#include "core/memory/index_file.hpp"
#include "core/persistence/store.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/transcript.hpp"

namespace zarn::tui::app {
namespace {

std::string not_found(std::string_view agent) { return fmt::format("Agent \"{}\" not found", agent); }

bool is_running_agent(const App& app, std::string_view name) { return app.setup.agents.contains(name); }

bool has_tools(const App& app, std::string_view name) {
  const auto entry = std::ranges::find(app.config.agents, name, &config::AgentConfig::name);
  return entry != app.config.agents.end() && entry->tools;
}

std::vector<std::string> tool_exclusions(const App& app, const std::string& name) {
  const auto& tool_set = app.setup.agents.find(name)->second.tool_set;
  if (!tool_set) return {};
  return core::memory::non_file_tool_names(tool_set->definitions);
}

void show_notice(App& app, core::compact::NoticeKind kind, std::string_view text) {
  if (kind == core::compact::NoticeKind::Error) {
    push_error_notice(app.transcript, text);
  } else {
    push_warning_notice(app.transcript, text);
  }
  app.request_frame();
}

// One compaction, off the loop's thread; each notice goes back to be shown as it is told. A
// success clears the automatic request; the automatic compaction clears it whatever the outcome.
IdleWait::Work compaction(core::meeting::Meeting& meeting, std::string agent, bool requested, bool automatic) {
  return [&meeting, agent = std::move(agent), requested, automatic](std::stop_token stop, IdleWait& wait) mutable {
    const auto write_notice = [&wait](core::compact::NoticeKind kind, std::string_view text) {
      wait.post([kind, text = std::string(text)](App& session) { show_notice(session, kind, text); });
      return true;
    };
    (void)meeting.compact(agent, requested, write_notice, {.stop = stop});
    return IdleWait::Action([requested, automatic](App& session) {
      session.auto_compact_pending = !automatic && requested;
    });
  };
}

void compact_with(App& app, const std::string& agent, bool automatic) {
  app.meeting->wait_for_saves();  // reported here, where the sink may write to the screen
  begin_idle_wait(app, "Compacting with " + agent, compaction(*app.meeting, agent, app.auto_compact_pending, automatic));
}

}  // namespace

void request_compaction(App& app, std::string_view argument) {
  if (app.meeting->rewound()) {
    return push_warning_notice(app.transcript, "Cannot compact in rewound state — send a new message first");
  }
  if (app.history().empty()) return push_warning_notice(app.transcript, "Nothing to compact — session is empty");
  std::string agent(argument);
  if (agent.empty()) {
    if (app.reply_order().empty()) return push_error_notice(app.transcript, "No agents available for compaction");
    agent = app.reply_order().front();
  }
  if (!is_running_agent(app, agent)) return push_error_notice(app.transcript, not_found(agent));
  app.compact_request = std::move(agent);
}

void start_dream(App& app, const std::string& agent_name, core::memory::MemoryScope scope) {
  if (agent_name == "all") {
    return push_error_notice(app.transcript, "/dream does not support @all — specify a single agent");
  }
  if (agent_name.empty()) {
    return push_warning_notice(app.transcript, "Usage: /dream <scope> @<agent>  (scope: global, agent, all)");
  }
  if (!is_running_agent(app, agent_name)) return push_error_notice(app.transcript, not_found(agent_name));
  if (!has_tools(app, agent_name)) {
    return push_error_notice(app.transcript,
                             fmt::format("Agent \"{}\" has tools disabled — cannot execute dream", agent_name));
  }
  app.meeting->leave_rewound_state();  // a dream after /rewind goes into a session of its own
  std::string prompt = core::memory::build_dream_prompt(scope, agent_name);
  push_warning_notice(app.transcript,
                      fmt::format("Dreaming with [{}] ({})...", agent_name, core::memory::scope_word(scope)));
  app.dream_tool_exclusions = tool_exclusions(app, agent_name);
  app.whisper_targets = std::vector<std::string>{agent_name};
  app.dreaming = true;
  if (!app.meeting->start_whispered_turn(agent_name, std::move(prompt), *app.dream_tool_exclusions)) end_dream(app);
}

void run_idle_compaction(App& app) {
  if (app.busy() || app.idle_wait) return;
  if (auto agent = std::exchange(app.compact_request, std::nullopt)) return compact_with(app, *agent, false);
  if (!app.auto_compact_pending || !app.meeting->queue().empty()) return;
  if (!app.reply_order().empty() && is_running_agent(app, app.reply_order().front())) {
    return compact_with(app, app.reply_order().front(), true);
  }
  app.auto_compact_pending = false;
}

void end_dream(App& app) {
  if (app.dreaming) {
    core::memory::clean_memory_after_dream(app.working_dir.string());
    app.dreaming = false;
  }
  app.whisper_targets.reset();
  app.dream_tool_exclusions.reset();
}

}  // namespace zarn::tui::app
