#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "core/meeting/set_up.hpp"
#include "tui/app/app.hpp"
#include "tui/app/widgets/resume_choice.hpp"

// The terminal session's start before the terminal is touched: the App built from the
// configuration, and its meeting opened over the set-up, reporting to the transcript.
//
//   auto app = build_app({.config = std::move(config), .working_dir = cwd, .resume = request});
namespace zarn::tui::app {

struct AppInputs {
  config::LoadedConfig config;
  std::filesystem::path working_dir;
  std::vector<std::string> warnings;  // the caller's, shown after those of the agents' set-up
  ResumeRequest resume;
};

// Everything of the session's start that needs no terminal, in order: project instructions,
// agents, session id, directories, input history, the reply order completed, the resume choice.
// Never fails: problems become log events or start-up warnings.
std::unique_ptr<App> build_app(AppInputs inputs);

// A meeting over the App's configuration and this set-up (its agents, servers, instructions,
// session id and creation time), reporting to the transcript. The meeting holds the session's id
// from then on (a clear, resume or rewind changes it there). build_app calls it; tests that seat
// agents of their own call it with them.
void open_meeting(App& app, core::meeting::MeetingSetup setup);

}  // namespace zarn::tui::app
