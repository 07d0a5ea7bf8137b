/*
 * Turns the session's custom commands into popup rows and answers lookups by name, reading
 * app.custom_commands afresh on each call.
 */
#include "tui/app/custom_command_list.hpp"

#include <string>

#include "core/slash_command.hpp"
#include "tui/app/app.hpp"

namespace zarn::tui::app {

namespace custom = core::custom_command;

std::vector<render::PopupItem> listed_custom_commands(const App& app) {
  std::vector<render::PopupItem> items;
  for (const custom::CustomCommand* command : custom::list_custom_commands(app.custom_commands)) {
    std::string name = "/" + command->name;
    // Asking the parser instead of comparing names covers aliases too: a custom "new" is dropped,
    // as "/new" parses as Clear.
    if (core::parse_slash_command(name).kind != core::SlashCommand::Kind::NotBuiltin) continue;
    items.push_back({std::move(name), command->description.empty() ? command->name : command->description});
  }
  return items;
}

bool has_custom_command(const App& app, std::string_view name) {
  return custom::find_custom_command(app.custom_commands, name) != nullptr;
}

}  // namespace zarn::tui::app
