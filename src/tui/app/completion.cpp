/*
 * Keeps the completion popup in step with the editor and writes the accepted candidate back into
 * it. The text before the cursor, or the whole line for a slash command, gives the kind of popup
 * and the query that filters it. The popup's filtered list holds indices into items, and selected
 * is a position in filtered, so accepting goes through both to reach a name.
 */
#include "tui/app/completion.hpp"

#include <fmt/format.h>

#include "core/slash_command.hpp"
#include "platform/text/code_points.hpp"
#include "platform/text/letter_case.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/app.hpp"
#include "tui/app/custom_command_list.hpp"
#include "tui/app/submit.hpp"

namespace zarn::tui::app {
namespace {

namespace text = platform::text;

// The code point that ends just before `offset`.
char32_t code_point_before(std::string_view bytes, std::size_t offset) {
  return text::decode_code_point(bytes, text::floor_char_boundary(bytes, offset - 1)).value;
}

// Where the trigger of the token before the cursor is, when there is one.
std::optional<std::size_t> trigger_position(const TextArea& editor, char trigger) {
  const std::string_view before = std::string_view(editor.text()).substr(0, editor.cursor());
  const std::size_t at = before.rfind(trigger);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the last trigger is tried: "@a x@b" gives nothing, as that one follows a letter.
  if (at > 0 && !text::is_whitespace(code_point_before(before, at))) return std::nullopt;
  return at;
}

std::vector<render::PopupItem> command_items(const App& app) {
  std::vector<render::PopupItem> items;
  for (const core::BuiltinCommand& command : core::kBuiltinCommands) {
    items.push_back({std::string(command.word), std::string(command.description)});
  }
  // Filtering keeps this order, so built-in commands stay ahead of custom ones.
  for (render::PopupItem& custom : listed_custom_commands(app)) items.push_back(std::move(custom));
  return items;
}

std::vector<render::PopupItem> agent_items(const App& app, bool with_all) {
  std::vector<render::PopupItem> items;
  if (with_all) items.push_back({"all", "Broadcast to all agents"});
  for (const auto& agent : app.config.agents) {
    items.push_back({agent.name, fmt::format("{} ({}/{})", agent.display_name, agent.provider, agent.model)});
  }
  return items;
}

// Refilters a popup of `kind`, or opens one over freshly built items; closed when nothing matches.
template <class Build>
void show_matches(CompletionPopup& popup, PopupKind kind, const std::string& query, Build build) {
  // The items are built when the kind changes; further typing of the same kind only refilters that
  // list.
  if (popup.kind != kind) {
    popup.close();
    popup.items = build();
    popup.kind = kind;
  }
  filter_command_popup(popup, query);
  if (popup.filtered.empty()) popup.close();
}

// The accepted name becomes one unit of the editor, the space after it left out.
void accept_token(TextArea& editor, char trigger, const std::string& name) {
  const std::string token = std::string(1, trigger) + name;
  // Accepting bob in "hi @bo" puts the token at 3, so the element spans 3 to 7 and the space at 7
  // can be deleted alone.
  if (auto at = replace_trigger_token(editor, trigger, token + " ")) {
    (void)editor.add_element(*at, *at + token.size());
  }
}

}  // namespace

void filter_command_popup(CompletionPopup& popup, std::string_view query) {
  popup.query = std::string(query);
  const std::string wanted = text::to_lower(query);
  popup.filtered.clear();
  for (std::size_t i = 0; i < popup.items.size(); ++i) {
    // An empty query is a prefix of every name and so keeps the whole list.
    if (text::to_lower(popup.items[i].name).starts_with(wanted)) popup.filtered.push_back(i);
  }
  if (popup.filtered.empty()) {
    popup.selected = 0;
  } else if (popup.selected >= popup.filtered.size()) {
    // The selection counts filtered rows, not items: with the third row selected and two left, it
    // moves to the second.
    popup.selected = popup.filtered.size() - 1;
  }
}

void refresh_popup(App& app) {
  if (!app.input.popup_due()) return;
  CompletionPopup& popup = app.input.popup;
  const std::string& typed = app.input.textarea.text();
  // A line starting with a slash is settled here, even when nothing matches, so "@" or "#" later
  // in it offers no agents.
  if (typed.find('\n') == std::string::npos && typed.starts_with('/')) {
    std::string line = typed;
    // A trailing carriage return would otherwise count as part of the name and match nothing.
    if (line.ends_with('\r')) line.pop_back();
    show_matches(popup, PopupKind::SlashCommand, line, [&] { return command_items(app); });
    return;
  }
  // Tried before "#", and a token found here ends the search: "@a#b" is a mention query "a#b",
  // while "@a #b" falls through to the whisper.
  if (auto query = find_trigger_token(app.input.textarea, '@')) {
    show_matches(popup, PopupKind::Mention, *query, [&] { return agent_items(app, true); });
    return;
  }
  if (auto query = find_trigger_token(app.input.textarea, '#')) {
    show_matches(popup, PopupKind::Whisper, *query, [&] { return agent_items(app, false); });
    return;
  }
  popup.close();
}

std::optional<std::string> find_trigger_token(const TextArea& editor, char trigger) {
  // A space or line break after the trigger ends its token, so the search stops at the nearest
  // one instead of running back through a long text on every frame.
  const std::string_view before = std::string_view(editor.text()).substr(0, editor.cursor());
  const char stops[] = {trigger, ' ', '\n'};
  // The array has no terminating null, so its length is given.
  const std::size_t at = before.find_last_of(std::string_view(stops, 3));
  // In "@bob and" the nearest stop is the space, so there is no token. A tab is not a stop:
  // "@a\tb" yields "a\tb".
  if (at == std::string_view::npos || before[at] != trigger) return std::nullopt;
  if (at > 0 && !text::is_whitespace(code_point_before(before, at))) return std::nullopt;
  return std::string(before.substr(at + 1));
}

std::optional<std::size_t> replace_trigger_token(TextArea& editor, char trigger, std::string_view replacement) {
  const auto at = trigger_position(editor, trigger);
  if (!at) return std::nullopt;
  const std::string& whole = editor.text();
  std::size_t end = *at + 1;
  while (end < whole.size()) {
    // Goes by whole code points, so white space beyond ASCII also ends the token and no character
    // is cut. In "say @bob and" with the cursor at 6, the token runs from 4 to 8.
    const text::DecodedCodePoint next = text::decode_code_point(whole, end);
    if (text::is_whitespace(next.value)) break;
    end += next.length;
  }
  editor.replace_range(*at, end, replacement);
  return at;
}

void accept_completion(InputState& input) {
  CompletionPopup& popup = input.popup;
  // False when nothing is filtered; the popup then closes and the text stays as it is.
  if (popup.selected < popup.filtered.size()) {
    const std::string name = popup.items[popup.filtered[popup.selected]].name;
    switch (popup.kind) {
      case PopupKind::SlashCommand:
        // The command query is the whole line, so the name replaces the entire text, not just a
        // token.
        input.textarea.set_text(name + " ");
        break;
      case PopupKind::Mention:
        accept_token(input.textarea, '@', name);
        break;
      case PopupKind::Whisper:
        accept_token(input.textarea, '#', name);
        break;
      // Picker rows are not completions: the editor is left untouched.
      case PopupKind::SessionPicker:
      case PopupKind::RewindPicker:
      case PopupKind::None:
        break;
    }
  }
  popup.close();
}

}  // namespace zarn::tui::app
