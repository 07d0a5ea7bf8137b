#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/slash_command.hpp"
#include "tui/render/viewport.hpp"

// The user's own "/" commands in the session: listed after the built-ins, picked or typed, their
// expansion put aside for the main loop, which runs its shell markers and sends the result.
//
//   if (!queue_custom_command(app, "greet", "Bob Carol")) push_error_notice(...);
//   run_custom_command(app);  // between two waits of the loop; the shell step runs meanwhile
namespace zarn::tui::app {

class App;

// What a typed "/" line names. A built-in wins over a custom command of its name, which is why
// the popup leaves such a one out.
struct TypedCommand {
  enum class Kind { Builtin, Custom, Unknown };
  Kind kind = Kind::Unknown;
  core::SlashCommand builtin;  // Builtin: as parsed
  std::string name;            // the word after "/", up to the first space
  std::string arguments;       // what follows the word, trimmed
};

// `line` begins with "/".
TypedCommand classify_command(const App& app, std::string_view line);

// False when `name` (without its "/") names no custom command; nothing changes then.
bool queue_custom_command(App& app, std::string_view name, std::string_view arguments);

// The command picked from the popup, without arguments: queued as typed while the agents are idle;
// while they work it waits in the pending list, after whatever waits there already. False when
// `name` names no custom command.
bool pick_custom_command(App& app, std::string_view name);

// Starts the shell step of the waiting command as the session's idle wait; when it ends, what is
// left once trimmed is sent as typed, unless Esc stopped it. A command without shell markers is
// sent at once. A command waits while agents work: the meeting takes no message then.
void run_custom_command(App& app);

}  // namespace zarn::tui::app
