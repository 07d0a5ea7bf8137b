#include "tui/app/keys.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include "platform/text/letter_case.hpp"
#include "platform/text/whitespace.hpp"
#include "tui/app/agent_events.hpp"
#include "tui/app/completion.hpp"
#include "tui/app/custom_commands.hpp"
#include "tui/app/session_commands.hpp"
#include "tui/app/slash_commands.hpp"
#include "tui/app/state/paste_insert.hpp"
#include "tui/app/submit.hpp"
#include "tui/app/widgets/approval.hpp"

namespace zarn::tui::app {
namespace {

using platform::terminal::Key;
using platform::terminal::KeyEvent;
using platform::terminal::Modifier;

bool is_ctrl_c(const KeyEvent& key) {
  return key.key == Key::Character && (key.character == U'c' || key.character == U'C') &&
         key.modifiers.has(Modifier::Ctrl);
}

// Enter outside the popup: sends, queues one message while the agents work, or breaks the line.
void press_enter(App& app, const KeyEvent& key) {
  if (key.modifiers == Modifier::Shift) {
    app.input.textarea.insert_text("\n");
  } else if (!key.modifiers.empty()) {
    handle_textarea_key(app.input.textarea, key);
  } else if (!app.busy() && !app.idle_wait) {
    submit_input(app);
  } else if (app.pending_messages.empty()) {
    queue_pending_message(app);
  } else {
    app.input.textarea.insert_text("\n");  // a second message cannot wait
  }
}

// Esc while an agent works. What it had streamed is written out, and what it did is kept in the
// conversation; the agents still queued for the message do not answer; a message typed meanwhile
// goes now.
void cancel_running_agent(App& app) {
  if (app.live.streaming_thinking) flush_stream(app);
  flush_answer_stream(app);
  push_error_line(app.transcript, kCancelledLine);
  app.meeting->cancel_run();  // a dream ends with it
  app.live.close_tool_output();  // the run is over: no closing rule
  // Dropped with their answer channels: the run reads each as Deny.
  app.approval.reset();
  app.live.end_run();
  submit_next_pending(app);
}

// Whether Enter on the command popup runs its selection: the user picked it, or the typed line
// names it. A bare "/" or an ambiguous start is sent as typed instead.
bool popup_command_chosen(const InputState& input, const std::string& name) {
  const CompletionPopup& popup = input.popup;
  if (popup.selection_moved) return true;
  const std::string typed = platform::text::to_lower(platform::text::trim(input.textarea.text()));
  return typed == platform::text::to_lower(name) || (popup.filtered.size() == 1 && typed.size() > 1);
}

const std::string& selected_name(const CompletionPopup& popup) {
  return popup.items[popup.filtered[popup.selected]].name;
}

// Enter on the command popup runs the command picked; on an agent popup it completes the name.
// False when the key is left to the rest of the dispatch.
// Enter on the session picker: the current conversation is kept, then the picked one loaded.
void pick_session(App& app) {
  const std::string id = selected_name(app.input.popup);
  app.input.popup.close();
  app.input.reset();
  if (auto resumed = resume_session(app, id); !resumed) push_error_notice(app.transcript, resumed.error());
}

// Enter on the rewind picker: the conversation goes back to before that message, which comes back
// into the editor to be sent again.
void pick_rewind(App& app) {
  const std::string& name = selected_name(app.input.popup);
  std::size_t index = 0;
  std::from_chars(name.data(), name.data() + name.size(), index);
  const auto& history = app.history();
  const std::string restored = index < history.size() ? std::string(history[index].content.view()) : std::string();
  app.input.popup.close();
  app.input.reset();
  rewind_session(app, index);
  app.input.put_back(restored);
}

bool press_enter_on_popup(App& app) {
  if (app.input.popup.kind == PopupKind::SessionPicker) {
    pick_session(app);
    return true;
  }
  if (app.input.popup.kind == PopupKind::RewindPicker) {
    pick_rewind(app);
    return true;
  }
  if (app.input.popup.kind != PopupKind::SlashCommand) {
    accept_completion(app.input);
    return true;
  }
  const std::string name = selected_name(app.input.popup);
  if (!popup_command_chosen(app.input, name)) {
    app.input.popup.close();
    return false;
  }
  app.input.popup.close();
  const core::SlashCommand command = core::parse_slash_command(name);
  if (command.kind == core::SlashCommand::Kind::NotBuiltin) {
    if (name.starts_with('/') && pick_custom_command(app, std::string_view(name).substr(1))) app.input.reset();
    return true;
  }
  app.input.reset();
  handle_slash_command(app, command, name);
  return true;
}

// The popup's own keys; false for a key that edits the text instead.
bool press_on_popup(App& app, const KeyEvent& key) {
  CompletionPopup& popup = app.input.popup;
  const std::size_t count = popup.filtered.size();
  switch (key.key) {
    case Key::Enter:
      return press_enter_on_popup(app);
    case Key::Up:
      popup.selected = (popup.selected == 0 ? count : popup.selected) - 1;
      popup.selection_moved = true;
      return true;
    case Key::Down:
      popup.selected = (popup.selected + 1) % count;
      popup.selection_moved = true;
      return true;
    case Key::Tab:
      accept_completion(app.input);
      return true;
    case Key::Esc:
      app.input.dismiss_popup();
      return true;
    default:
      return false;
  }
}

// Enter with a modifier breaks the line, popup or not: only a plain Enter accepts.
bool is_popup_key(const KeyEvent& key) {
  switch (key.key) {
    case Key::Enter:
      return key.modifiers.empty();
    case Key::Up:
    case Key::Down:
    case Key::Tab:
    case Key::Esc:
      return true;
    default:
      return false;
  }
}

// An Enter inside a paste that arrives as keys, or in the newline window after one: a line break
// of the paste, never a key for the popup, which would run a command or take half the paste.
bool enter_of_paste(const PasteBurst& burst, const KeyEvent& key, MonoTime now) {
  return key.key == Key::Enter && burst.enabled() && (burst.pending() || burst.in_newline_window(now));
}

// The wait has the meeting: no command picked from the popup runs before it ends, and the
// pickers load nothing. A name is still completed.
bool popup_enter_waits(const App& app, const KeyEvent& key) {
  return app.idle_wait && key.key == Key::Enter && app.input.popup.kind != PopupKind::Mention &&
         app.input.popup.kind != PopupKind::Whisper;
}

// A popup key acts on the list as the typed text makes it now, characters still collected by
// the paste detector included; false when no popup takes it.
bool press_popup_key(App& app, const KeyEvent& key, BurstEditor& editor, MonoTime now) {
  if (!is_popup_key(key) || enter_of_paste(app.input.paste_burst, key, now)) return false;
  if (popup_enter_waits(app, key)) return false;
  refresh_popup(app);
  if (!app.input.popup.shown()) return false;
  const bool collected = app.input.paste_burst.pending();
  app.input.paste_burst.end_burst(editor);
  if (collected) refresh_popup(app);  // the collected keys are in the text now
  return app.input.popup.shown() && press_on_popup(app, key);
}

// Up on the first line brings back the message waiting for the agents, else walks back through
// the input history; on a later line it moves the cursor.
void press_up(App& app, const KeyEvent& key) {
  if (app.input.textarea.cursor_line_and_column().line != 0) {
    handle_textarea_key(app.input.textarea, key);
  } else if (!app.pending_messages.empty()) {
    std::string latest = std::move(app.pending_messages.back());
    app.pending_messages.pop_back();
    app.input.put_back(std::move(latest));
  } else {
    app.input.history_prev();
  }
}

void press_down(App& app, const KeyEvent& key) {
  const std::string& text = app.input.textarea.text();
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (app.input.textarea.cursor_line_and_column().line == lines) {
    app.input.history_next();
  } else {
    handle_textarea_key(app.input.textarea, key);
  }
}

// While the loop waits for a shell step or a compaction, Esc stops it. Enter queues the message
// as while an agent answers (press_enter); every other key edits as usual.
bool press_while_waiting(App& app, const KeyEvent& key) {
  if (key.key != Key::Esc) return false;
  app.idle_wait->stop();
  return true;
}

// Every key when no consent prompt is shown; while one is, the keys of a message being typed.
// `now` is when the key arrived, which the paste detector goes by.
void edit_key(App& app, const KeyEvent& key, MonoTime now) {
  AppBurstEditor editor(app.input);
  app.input.paste_burst.flush_if_stale(now, editor);
  if (is_ctrl_c(key)) {
    app.input.paste_burst.end_burst(editor);
    // A first one shows the notice, which the tick takes away after kQuitWindow.
    if (app.quit_notice.press(app.clock->now_monotonic())) app.should_quit = true;
    return;
  }
  app.quit_notice.dismiss();
  if (app.idle_wait && press_while_waiting(app, key)) return;
  if (press_popup_key(app, key, editor, now)) return;
  if (app.input.paste_burst.route_key(key, now, editor) == BurstRoute::Consumed) return;
  // Keys the detector collected went in as the key arrived: the popup takes them as typed where
  // they were typed, before a motion moves the cursor on.
  if (key.key != Key::Character) refresh_popup(app);
  const bool plain = key.modifiers.empty();
  if (key.key == Key::Enter) {
    press_enter(app, key);
  } else if (plain && key.key == Key::Up) {
    press_up(app, key);
  } else if (plain && key.key == Key::Down) {
    press_down(app, key);
  } else if (key.key == Key::Esc && app.busy()) {
    cancel_running_agent(app);
  } else {
    handle_textarea_key(app.input.textarea, key);
  }
}

// A key while the consent prompt is shown: an answer that stands alone, or typing.
void press_on_approval(App& app, const KeyEvent& key, MonoTime now, MonoTime arrived) {
  ApprovalPrompt& prompt = *app.approval;
  const GuardStep step = guard_key(prompt.guard, key, answers_approval(prompt, key), now);
  if (step.released) edit_key(app, *step.released, arrived);
  switch (step.action) {
    case GuardAction::Act:
      handle_approval_key(app.approval, key, app.transcript, now);
      break;
    case GuardAction::Hold:  // the main loop wakes when it is due
      break;
    case GuardAction::Type:
      edit_key(app, key, arrived);
      break;
  }
}

}  // namespace

void settle_held_approval(App& app, MonoTime now) {
  if (!app.approval) return;
  if (auto key = take_due_key(app.approval->guard, now)) {
    handle_approval_key(app.approval, *key, app.transcript, now);
    app.request_frame();
  }
}

std::optional<MonoTime> held_approval_due(const App& app) {
  return app.approval ? held_until(app.approval->guard) : std::nullopt;
}

void handle_key(App& app, const KeyEvent& key) { handle_key(app, key, app.clock->now_monotonic()); }

void handle_key(App& app, const KeyEvent& key, MonoTime arrived) {
  // An answer whose time came before this key acts first.
  const MonoTime now = app.clock->now_monotonic();
  settle_held_approval(app, now);
  // A key never counts as later than now.
  arrived = std::min(arrived, now);
  if (app.approval) {
    if (key.kind == platform::terminal::KeyKind::Press) press_on_approval(app, key, now, arrived);
    return;
  }
  edit_key(app, key, arrived);
}

}  // namespace zarn::tui::app
