/*
 * Turns away a compaction or a dream that cannot go ahead with a single notice in the transcript,
 * and hands the rest to the meeting. A compaction takes two steps: the request only leaves an
 * agent's name with the meeting, and the loop later takes the job and runs it as an idle wait.
 * That work runs on another thread, so its notices reach the transcript as actions posted to the
 * wait. A dream has no second step and starts at once.
 */
#include "tui/app/memory_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tui/app/widgets/transcript.hpp"

namespace zarn::tui::app {
namespace {

std::string not_found(std::string_view agent) { return fmt::format("Agent \"{}\" not found", agent); }

bool is_running_agent(const App& app, std::string_view name) { return app.agents().agents.contains(name); }

// Reads the configuration, not the running agents; a name that is not configured counts as having
// no tools.
bool has_tools(const App& app, std::string_view name) {
  const auto entry = std::ranges::find(app.config.agents, name, &config::AgentConfig::name);
  return entry != app.config.agents.end() && entry->tools;
}

void show_notice(App& app, core::compact::NoticeKind kind, std::string_view text) {
  if (kind == core::compact::NoticeKind::Error) {
    push_error_notice(app.transcript, text);
  } else {
    push_warning_notice(app.transcript, text);
  }
  app.request_frame();
}

// One compaction, off the loop's thread; each notice goes back to be shown as it is told. The
// loop leaves the meeting alone while the wait is there.
IdleWait::Work compaction(App& app, core::meeting::Meeting& meeting, core::meeting::Compaction job) {
  // The job moves into the closure because the work outlives the call that starts it; the App and
  // the meeting are held by reference and must outlast the wait.
  return [&app, &meeting, job = std::move(job)](std::stop_token stop, IdleWait& wait) {
    const auto write_notice = [&app, &wait](core::compact::NoticeKind kind, std::string_view text) {
      // The text is copied, since the view may be gone by the time the loop runs the posted
      // action.
      wait.post([&app, kind, text = std::string(text)] { show_notice(app, kind, text); });
      return true;
    };
    (void)meeting.compact(job, write_notice, {.stop = stop});
    return IdleWait::Action([] {});
  };
}

}  // namespace

void request_compaction(App& app, std::string_view argument) {
  if (app.meeting->rewound()) {
    return push_warning_notice(app.transcript, "Cannot compact in rewound state — send a new message first");
  }
  if (app.history().empty()) return push_warning_notice(app.transcript, "Nothing to compact — session is empty");
  std::string agent(argument);
  // Only an empty argument needs the reply order: "/compact bob" is accepted even when that order
  // is empty.
  if (agent.empty()) {
    if (app.reply_order().empty()) return push_error_notice(app.transcript, "No agents available for compaction");
    agent = app.reply_order().front();
  }
  if (!is_running_agent(app, agent)) return push_error_notice(app.transcript, not_found(agent));
  app.meeting->request_compaction(std::move(agent));
}

void start_dream(App& app, const std::string& agent_name, core::memory::MemoryScope scope) {
  if (agent_name == "all") {
    return push_error_notice(app.transcript, "/dream does not support @all — specify a single agent");
  }
  if (agent_name.empty()) {
    return push_warning_notice(app.transcript, "Usage: /dream <scope> @<agent>  (scope: global, agent, all)");
  }
  // Asked before the tools check, which is false for an unknown name too and would report a
  // mistyped agent as one with tools disabled.
  if (!is_running_agent(app, agent_name)) return push_error_notice(app.transcript, not_found(agent_name));
  if (!has_tools(app, agent_name)) {
    return push_error_notice(app.transcript,
                             fmt::format("Agent \"{}\" has tools disabled — cannot execute dream", agent_name));
  }
  push_warning_notice(app.transcript,
                      fmt::format("Dreaming with [{}] ({})...", agent_name, core::memory::scope_word(scope)));
  (void)app.meeting->start_dream(agent_name, scope);
}

void run_idle_compaction(App& app) {
  // Must come before take_compaction, which clears the request: one taken during another wait
  // would be lost.
  if (app.idle_wait) return;
  const auto job = app.meeting->take_compaction();
  if (!job) return;
  app.meeting->wait_for_saves();  // reported here, where the sink may write to the screen
  begin_idle_wait(app, "Compacting with " + job->agent, compaction(app, *app.meeting, *job));
}

}  // namespace zarn::tui::app
