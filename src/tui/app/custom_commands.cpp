#include "tui/app/custom_commands.hpp"

#include "core/custom_command/preprocessor.hpp"
#include "core/slash_command.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/state.hpp"
#include "tui/app/submit.hpp"

namespace zarn::tui::app {

namespace custom = core::custom_command;

std::vector<render::PopupItem> listed_custom_commands(const App& app) {
  std::vector<render::PopupItem> items;
  for (const custom::CustomCommand* command : custom::list_custom_commands(app.custom_commands)) {
    std::string name = "/" + command->name;
    if (core::parse_slash_command(name).kind != core::SlashCommand::Kind::NotBuiltin) continue;
    items.push_back({std::move(name), command->description.empty() ? command->name : command->description});
  }
  return items;
}

bool has_custom_command(const App& app, std::string_view name) {
  return custom::find_custom_command(app.custom_commands, name) != nullptr;
}

bool queue_custom_command(App& app, std::string_view name, std::string_view arguments) {
  const custom::CustomCommand* command = custom::find_custom_command(app.custom_commands, name);
  if (command == nullptr) return false;
  app.custom_command_text = custom::resolve_custom_command_input(command->body, arguments);
  return true;
}

void run_custom_command(App& app) {
  if (!app.custom_command_text || app.busy()) return;
  const custom::ResolvedCommandInput input = std::move(*app.custom_command_text);
  app.custom_command_text.reset();
  const std::string text = custom::preprocess_shell_commands(input);
  if (const std::string_view message = platform::text::trim(text); !message.empty()) dispatch_to_agents(app, message);
  app.request_frame();
}

}  // namespace zarn::tui::app
