#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/app/widgets/popup.hpp"
#include "tui/app/widgets/text_area.hpp"

// The completion popup under the input box: the slash commands for a line that starts with "/",
// the agents after "@" or "#".
//
//   refresh_popup(app);             // before each frame, from the editor's text and cursor
//   if (app.input.popup.shown()) accept_completion(app.input);
namespace zarn::tui::app {

class App;
class InputState;

// Re-derives the popup from the editor's text and cursor; a dismissed popup stays closed while
// both are unchanged, and the pickers are left alone.
void refresh_popup(App& app);
// Keeps the items whose name begins with `query`, compared lower-cased; keeps the selection in range.
void filter_command_popup(CompletionPopup& popup, std::string_view query);
// The text between the last `trigger` before the cursor and the cursor, when the trigger starts
// the text or follows white space and no space or line break comes after it.
std::optional<std::string> find_trigger_token(const TextArea& editor, char trigger);
// Replaces the whole token (up to the next white space, past the cursor too) with `replacement`;
// the trigger's offset, when there was a token.
std::optional<std::size_t> replace_trigger_token(TextArea& editor, char trigger, std::string_view replacement);
// Inserts the selected candidate ("/compact ", "@bob ") and closes the popup.
void accept_completion(InputState& input);

}  // namespace zarn::tui::app
