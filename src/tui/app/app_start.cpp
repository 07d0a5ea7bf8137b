/*
 * Turns the caller's inputs into an App with an open meeting, before the terminal is touched.
 * Configuration and working directory go into the App first, because each later step reads them
 * there. Problems met on the way are logged, collected as start-up warnings, or both, and the
 * start goes on. The meeting is opened last, over the set-up and the completed reply order.
 */
#include "tui/app/app_start.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/load.hpp"
#include "config/paths.hpp"
#include "core/custom_command/discovery.hpp"
#include "core/persistence/store.hpp"
#include "platform/log/log.hpp"
#include "tui/app/agent_events.hpp"

namespace zarn::tui::app {
namespace {

namespace log = platform::log;
constexpr std::string_view kLogTarget = "zarn::app::state";

}  // namespace

std::unique_ptr<App> build_app(AppInputs inputs) {
  auto app = std::make_unique<App>();
  app->working_dir = std::move(inputs.working_dir);
  app->config = std::move(inputs.config);
  app->input.paste_burst = PasteBurst(app->config.settings.paste_burst_detection);

  // The MCP servers and run_agent wait for the first poll, once the session is up.
  core::meeting::MeetingSetup set_up = core::meeting::set_up_meeting(
      app->config, core::meeting::SetUpOptions{.working_directory = app->working_dir, .defer_tools = true});
  // Logged but not added to the start-up warnings, unlike the warnings of the set-up below.
  if (set_up.instructions_failure) {
    log::warn(kLogTarget, "Failed to load project instructions", {{"error", log::display(*set_up.instructions_failure)}});
  }
  // Logged before the list is moved into startup_warnings further down.
  for (const std::string& warning : set_up.warnings) log::warn(kLogTarget, warning);
  app->custom_commands = core::custom_command::load_custom_commands(app->working_dir);
  if (!app->custom_commands.empty()) {
    log::info(kLogTarget, "Loaded custom commands", {{"count", app->custom_commands.size()}});
  }

  const std::filesystem::path sessions_dir = config::sessions_directory(app->working_dir);
  std::error_code created;
  // The error_code overload reports a failure instead of throwing, so a project that cannot be
  // written to still gets its session.
  std::filesystem::create_directories(sessions_dir, created);
  if (created) {
    log::warn(kLogTarget, "Failed to create sessions directory", {{"error", log::display(created.message())}});
  }

  const std::filesystem::path history_file = config::dot_directory(app->working_dir) / config::kHistoryFile;
  const std::size_t limit = app->config.settings.input_history_limit;
  app->input.input_history = core::persistence::InputHistory{
      core::persistence::load_input_history(history_file, limit), history_file, limit};

  app->startup_warnings = std::move(set_up.warnings);
  for (std::string& warning : inputs.warnings) app->startup_warnings.push_back(std::move(warning));
  // Completes the order inside app->config, so it must run before the meeting is opened over that
  // configuration. With agents alice, bob and carol and an order of just carol, it returns alice
  // and bob, which the warning names.
  if (const auto appended = config::fill_reply_order(app->config); !appended.empty()) {
    app->startup_warnings.push_back(
        fmt::format("settings.reply_order is missing agents, auto-appended: {}", fmt::join(appended, ", ")));
  }

  // The request has two levels: nothing at all means a new session, while a request without an id
  // leaves the choice to resolve_resume.
  ResumeChoice resume = inputs.resume ? resolve_resume(inputs.resume, core::persistence::list_sessions(sessions_dir))
                                      : ResumeChoice{};
  // A file of that name the listing could not read is still the one asked for: loading it says
  // what is wrong with it, where "not found" would not.
  const auto& asked = inputs.resume ? *inputs.resume : std::optional<std::string>{};
  // A name with a slash is not tried, so the lookup stays with files directly in the sessions
  // directory.
  if (!resume.id && asked && !asked->empty() && asked->find('/') == std::string::npos &&
      std::filesystem::is_regular_file(core::persistence::session_file_path(sessions_dir, *asked))) {
    // Replacing the whole choice also drops its "not found" warning.
    resume = ResumeChoice{.id = *asked, .warning = std::nullopt};
  }
  app->resume_id = std::move(resume.id);
  if (resume.warning) app->startup_warnings.push_back(std::move(*resume.warning));

  open_meeting(*app, std::move(set_up));
  return app;
}

void open_meeting(App& app, core::meeting::MeetingSetup setup) {
  // The sink comes first because the meeting is given a reference to it. It holds a reference to
  // the App in turn, so the App must stay where it is.
  app.sink = std::make_unique<AppSink>(app);
  app.meeting = std::make_unique<core::meeting::Meeting>(
      app.config, std::move(setup),
      core::meeting::MeetingOptions{.working_directory = app.working_dir, .keep_unanswered = true}, *app.sink);
}

}  // namespace zarn::tui::app
