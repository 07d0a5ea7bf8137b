#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/custom_command/custom_command.hpp"
#include "core/meeting/meeting.hpp"
#include "platform/runtime/clock.hpp"
#include "tui/app/state/idle_wait.hpp"
#include "tui/app/state/input_state.hpp"
#include "tui/app/state/live_stream.hpp"
#include "tui/app/state/quit_notice.hpp"
#include "tui/app/widgets/approval.hpp"
#include "tui/app/widgets/transcript.hpp"
#include "platform/terminal/frame_scheduler.hpp"
#include "platform/terminal/terminal_error.hpp"

// The state of one terminal session, owned by the session and lent to the main loop and its
// handlers, all on one thread. The conversation and what it runs on (agents, servers, history,
// reply queue, routing, whispers, usage, saving, compaction, dreams) are the meeting's; the fields
// here are what the screen and the keys need around it.
//
//   auto app = build_app({.config = std::move(config), .working_dir = cwd, ...});  // app_start.hpp
//   app->startup_warnings;   // shown after the banner
namespace zarn::tui::app {

using platform::runtime::MonoTime;

class App {
 public:
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Input and editing
  InputState input;
  QuitNotice quit_notice;
  // A custom command expanded, waiting for the main loop to run its shell markers and send it.
  std::optional<core::custom_command::ResolvedCommandInput> custom_command_text;
  bool should_quit = false;

  // Configuration, paths and session
  config::LoadedConfig config;  // reply order completed
  std::filesystem::path working_dir;
  std::optional<std::string> resume_id;
  std::vector<std::string> startup_warnings;
  std::string version;  // for the banner, shown again after /clear

  const config::Settings& settings() const { return config.settings; }
  const std::vector<std::string>& reply_order() const { return config.settings.reply_order; }

  // Agents and conversation
  core::custom_command::CustomCommandMap custom_commands;  // read once, at start-up
  std::unique_ptr<core::meeting::MeetingSink> sink;  // the transcript's (agent_events.hpp)
  // Agents, servers, history, reply queue, usage, routing; after its sink, so that it goes first.
  std::unique_ptr<core::meeting::Meeting> meeting;
  // Work the loop waits for with no agent running; after `meeting`, which it may use, so that it
  // goes first. Nothing else starts while it is there.
  std::unique_ptr<IdleWait> idle_wait;
  std::deque<std::string> pending_messages;

  const std::vector<llm::ChatMessage>& history() const { return meeting->history(); }
  // The built agents, their skills and sub-agent definitions.
  const core::agent::AgentSetup& agents() const { return meeting->set_up().agents; }
  // An agent works: Enter queues instead of sending.
  bool busy() const { return meeting->run_active(); }

  // The agent run in progress and its display
  LiveStream live;
  std::optional<platform::terminal::FrameRequester> frame_requester;
  // A tool call waiting for consent, shown instead of the input box; it takes every key.
  std::optional<ApprovalPrompt> approval;

  // What goes into the scrollback next, in order; the main loop writes it.
  Transcript transcript;
  // The screen's width as last seen by the main loop, for the rows laid out to it.
  std::uint16_t screen_columns = 80;

  // The clock every timing rule of the session reads.
  const platform::runtime::Clock* clock = &platform::runtime::system_clock();
  // The first failed terminal write; it ends the session.
  std::optional<platform::terminal::TerminalError> write_error;

  void request_frame() {
    if (frame_requester) frame_requester->schedule_frame();
  }
};

// Starts `work` as the session's wait, or, when no wait can be made, does it here and now.
void begin_idle_wait(App& app, std::string label, IdleWait::Work work);

}  // namespace zarn::tui::app
