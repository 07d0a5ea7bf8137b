/*
 * Carries a custom command from the typed or picked line to the agents. Queueing puts the
 * arguments into the body and leaves the result in app.custom_command_text; run_custom_command
 * later takes it out, runs its shell markers in an idle wait and passes the text to
 * send_expansion. That slot holds one command, and queueing again overwrites it, so further ones
 * wait as text in the pending list.
 */
#include "tui/app/custom_commands.hpp"

#include <algorithm>

#include "core/custom_command/preprocessor.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/app.hpp"
#include "tui/app/custom_command_list.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/widgets/transcript.hpp"

namespace zarn::tui::app {

namespace custom = core::custom_command;

namespace {

// "Running `git diff`", the command on one line.
std::string running_label(std::string_view command) {
  std::string line(platform::text::trim(command));
  std::ranges::replace(line, '\n', ' ');
  return "Running `" + line + "`";
}

// What waits in the pending list goes once nobody works: after the expansion's answers, or at
// once when it started no run.
void send_expansion(App& app, std::string_view text) {
  if (const std::string_view message = platform::text::trim(text); !message.empty()) dispatch_to_agents(app, message);
  if (!app.busy()) submit_next_pending(app);
  app.request_frame();
}

}  // namespace

TypedCommand classify_command(const App& app, std::string_view line) {
  TypedCommand typed;
  const std::size_t space = line.find(' ');
  // For "/greet Bob" the space is at 6, so the five characters from index 1 give "greet".
  typed.name = std::string(line.substr(1, space == std::string_view::npos ? std::string_view::npos : space - 1));
  if (space != std::string_view::npos) typed.arguments = platform::text::trim(line.substr(space + 1));
  typed.builtin = core::parse_slash_command(line);
  if (typed.builtin.kind != core::SlashCommand::Kind::NotBuiltin) {
    typed.kind = TypedCommand::Kind::Builtin;
  } else if (has_custom_command(app, typed.name)) {
    typed.kind = TypedCommand::Kind::Custom;
  }
  return typed;
}

bool queue_custom_command(App& app, std::string_view name, std::string_view arguments) {
  const custom::CustomCommand* command = custom::find_custom_command(app.custom_commands, name);
  if (command == nullptr) return false;
  app.custom_command_text = custom::resolve_custom_command_input(command->body, arguments);
  return true;
}

bool pick_custom_command(App& app, std::string_view name) {
  if (!app.busy()) return queue_custom_command(app, name, "");
  if (!has_custom_command(app, name)) return false;
  // Only the name is kept, so the body is looked up when the command's turn comes.
  app.pending_messages.push_back("/" + std::string(name));
  return true;
}

void run_custom_command(App& app) {
  // Returning here leaves the slot filled, so a later call still finds the command.
  if (!app.custom_command_text || app.busy() || app.idle_wait) return;
  core::custom_command::ResolvedCommandInput input = std::move(*app.custom_command_text);
  // Emptied before anything is sent: send_expansion may submit a pending custom command, which
  // fills this same slot again.
  app.custom_command_text.reset();
  if (input.shell_markers.empty()) return send_expansion(app, input.text);
  // This lambda runs on the step's own thread, so it leaves the app alone; what changes the app is
  // in the action it returns.
  begin_idle_wait(app, "Running the command", [&app, input = std::move(input)](std::stop_token stop, IdleWait& wait) {
    custom::ShellStepOptions options{.stop = stop};
    options.on_command = [&wait](std::string_view command) { wait.set_label(running_label(command)); };
    std::string text = custom::preprocess_shell_commands(input, options);
    // An Esc that came before the loop took the text stops it too.
    return IdleWait::Action([&app, text = std::move(text), stop] {
      if (!stop.stop_requested()) return send_expansion(app, text);
      push_error_line(app.transcript, "Cancelled by user (ESC)");
      submit_next_pending(app);
      app.request_frame();
    });
  });
}

}  // namespace zarn::tui::app
