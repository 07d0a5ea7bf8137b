#pragma once

#include <string_view>
#include <vector>

#include "tui/render/viewport.hpp"

// The user's own "/" commands as the popup, /help and submission look them up.
namespace zarn::tui::app {

class App;

// "/" + name and description (the name when the file gives none), sorted by name; a command
// named like a built-in is never reached, so it is left out.
std::vector<render::PopupItem> listed_custom_commands(const App& app);

// Whether `name` (without its "/") names a custom command.
bool has_custom_command(const App& app, std::string_view name);

}  // namespace zarn::tui::app
